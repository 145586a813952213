// A child forked while other threads convert names or watch directories can do the same, and leave by exit().
#include "on_disk.h"

#include <file/native_name.h>
#include <support/process.h>

#include <fcntl.h>

namespace
{

using namespace Testing;
using namespace std::chrono_literals;

constexpr auto Deadline = 5s;

TEST(Fork, AChildForkedDuringConversionsConverts)
{
  SKIP_UNDER_ADDRESS_SANITIZER();
  const auto convert = [] {
    // Has one sequence each of two, three and four bytes, and then FF, which valid UTF-8 never
    // contains, so the round trip covers the escape for a stray byte too.
    const std::string native = "\xC3\xA9t\xE2\x82\xAC\xF0\x9F\x98\x80-\xFF";
    return FileNameToNative(FileNameFromNative(native)) == native;
  };
  // The busy side and the child run the same conversion, but the child answers by its return
  // value: a failed expectation there would be recorded only in its own copy of the test's memory.
  const ForkTally tally = ForkWhileBusy(
    2, [&] { EXPECT_TRUE(convert()); }, [&] { return convert() ? 0 : 1; }, ForksWhileBusy, Deadline);
  EXPECT_EQ(tally.Hangs, 0) << "of " << tally.Forks;
  EXPECT_EQ(tally.Failures, 0);
}

/// Lives until the runtime lets go of it.
class Rearmer final : public NotificationCallback
{
  void OnChanged(i_dir* directory) override { directory->RearmNotification(); }
  void Destroy() override { delete this; }
};

TEST(Fork, AChildForkedWhileOthersWatchWatchesToo)
{
  SKIP_UNDER_ADDRESS_SANITIZER();
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "The thread sanitizer cannot start the child's notification thread after a fork with several.";
#endif
  const TempDir watched;
  auto* const rearmer = new Rearmer;
  const auto churn = [&] {
    const auto directory = DirAt(watched.Path());
    directory->EnableNotification(rearmer);
    const timespec now[] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    utimensat(AT_FDCWD, watched.Path().c_str(), now, 0);
    directory->RearmNotification();
    directory->EnableNotification(nullptr);
  };
  const ForkTally tally = ForkWhileBusy(
    2, churn,
    [&] {
      // Nothing is compared here, so the child reports success once it gets through all of this.
      churn();
      return 0;
    },
    ForksWhileBusy, Deadline);
  EXPECT_EQ(tally.Hangs, 0) << "of " << tally.Forks;
  EXPECT_EQ(tally.Failures, 0);
  // Gives up the hold that came with creation. It has to follow ForkWhileBusy, because churn
  // registers the bare pointer, and the object may delete itself from here on.
  ReleaseNotificationCallback(rearmer);
}

} // namespace
