/*
 * Turns errno values into file errors and checks the code, the cause and the parameter names that
 * come out. The code given by the caller is a starting point that errno may replace with a more
 * precise one. Paths are optional, and their number decides how they are named.
 */
#include <support/errors.h>

#include <file/errors.h>

namespace
{

using namespace Testing;
using testing::AllOf;

constexpr Common::SourceUnit Unit{"tests/file"};

TEST(FileErrors, ErrnoChoosesTheMostTellingCode)
{
  const struct
  {
    int Errno;
    // The given code matters as well: EACCES yields 7287 when opening but 7329 when locking. With
    // errno 0 the given code is expected as it stands.
    Common::CodedMessage Given, Expected;
  } cases[] = {
    {EOPNOTSUPP, FILE_OPEN_FAILED, {0x4000E, 7375}}, {EBUSY, FILE_OPEN_FAILED, {0x4000B, 7345}},
    {ENODEV, FILE_OPEN_FAILED, {0x4000B, 7345}},     {ENOMEDIUM, FILE_OPEN_FAILED, {0x4000B, 7345}},
    {EPERM, FILE_OPEN_FAILED, {0x40014, 7287}},      {EACCES, FILE_OPEN_FAILED, {0x40014, 7287}},
    {ETXTBSY, FILE_OPEN_FAILED, {0x40014, 7287}},    {EACCES, FILE_LOCK_FAILED, {0x40017, 7329}},
    {ENOENT, FILE_LOCK_FAILED, {0x40011, 7343}},     {ENOMEM, FILE_OPEN_FAILED, {0x40006, 7351}},
    {EEXIST, FILE_OPEN_FAILED, {0x40013, 7289}},     {ENOSPC, FILE_OPEN_FAILED, {0x40004, 7308}},
    {EROFS, FILE_OPEN_FAILED, {0x4000C, 7355}},      {EIO, FILE_OPEN_FAILED, {0x40007, 7347}},
    {0, FILE_UNEXPECTED_END, {0x40002, 7314}},
  };
  for (const auto& c : cases)
  {
    // The function takes the cause from errno and not from an argument, so nothing may come
    // between this line and the call.
    errno = c.Errno;
    const Common::Error error = MakePosixFileError(c.Given, nullptr, nullptr, Unit.Here());
    EXPECT_THAT(error, AllOf(FailsWith(c.Expected), Because(c.Errno)));
  }
}

TEST(FileErrors, CarryAsManyPathsAsAreGiven)
{
  const auto namesWith = [](const char* path1, const char* path2) -> std::string {
    return MakePosixFileError(FILE_OPEN_FAILED, path1, path2, Unit.Here()).Head()->ParamNames();
  };
  EXPECT_EQ(namesWith(nullptr, nullptr), "$module");
  EXPECT_EQ(namesWith("/a", nullptr), "path,$module");
  EXPECT_EQ(namesWith("/a", "/b"), "path1,path2,$module");
}

} // namespace
