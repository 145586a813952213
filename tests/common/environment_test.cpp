/*
 * Tests how paths are joined by text alone, how environment variables are read as UTF-16, and how
 * long user records stay cached. The user test writes its own /etc/passwd and therefore runs in a
 * sandbox.
 */
#include <support/files.h>
#include <support/sandbox.h>

#include <common/environment.h>
#include <common/user_info.h>

#include <gtest/gtest.h>

namespace
{

using namespace Common;
using namespace Testing;

TEST(NormalizePath, ResolvesDotsByTheirTextAlone)
{
  const struct
  {
    // An absolute path replaces the base, and surplus dots stop at the root: `/a/b` with
    // `../../../c/` gives `/c`.
    const char *Base, *Path, *Result;
  } cases[] = {
    {"/opt/a", "lib/x.so", "/opt/a/lib/x.so"},
    {"/else", "/opt/./a//b/../x.so", "/opt/a/x.so"},
    {"/a/b", "../../../c/", "/c"},
    {"/a", "", "/a"},
    {"/", ".../..b", "/.../..b"},
  };
  for (const auto& c : cases)
  {
    std::string path = c.Base;
    NormalizePath(path, c.Path);
    EXPECT_EQ(path, c.Result) << c.Base << " + " << c.Path;
  }
}

TEST(Environment, GivesOnlyCleanText)
{
  setenv("KORVANE_TEST_\u0416", "\u00E9", 1);
  // The byte FF never occurs in UTF-8, so this value reads like a variable that is not set.
  setenv("KORVANE_TEST_BAD", "a\xFF", 1);
  EXPECT_EQ(GetEnvironmentString(u"KORVANE_TEST_\u0416"), u"\u00E9");
  EXPECT_EQ(GetEnvironmentString(u"KORVANE_TEST_BAD"), u"");
  EXPECT_EQ(GetEnvironmentString(u"KORVANE_TEST_UNSET"), u"");
}

TEST(UserInfo, IsCachedUntilTheCacheIsBypassed)
{
  RUN_IN_SANDBOX();
  const std::string longGecos(100'000, 'g');
  UserInfo info;
  EXPECT_FALSE(GetUserInfo(4242, info));
  EXPECT_EQ(info.Gid, 0xFFFFFFFF);

  WriteFile("/etc/passwd", "ann:secret:4242:77:" + longGecos + ":/home/ann:/bin/sh\n");
  // The failure above was cached as well, so the new entry is seen only once the cache is
  // bypassed.
  EXPECT_FALSE(GetUserInfo(4242, info));
  EXPECT_TRUE(GetUserInfo(4242, info, true));

  WriteFile("/etc/passwd", "");
  // A direct lookup finds the user gone, while the cache still answers with the entry that the
  // bypassing call stored.
  EXPECT_FALSE(LookupUserInfo(4242, info));
  EXPECT_TRUE(GetUserInfo(4242, info));
  EXPECT_EQ(std::tie(info.Uid, info.Gid, info.Name, info.Password, info.Gecos, info.Home, info.Shell),
            std::make_tuple(4242U, 77U, "ann", "", longGecos, "/home/ann", "/bin/sh"));
}

} // namespace
