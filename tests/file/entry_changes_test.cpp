// Where the kernel lacks the calls that change an entry through a descriptor of its own, /proc reaches it instead.
#include "on_disk.h"

#include <file/requests.h>

#include <atomic>

#include <fcntl.h>
#include <sys/syscall.h>

namespace
{

/// While set, the calls that came with newer kernels fail as an older one makes them fail, and are counted.
std::atomic<bool> OldKernel = false;
std::atomic<int> Refused = 0;

constexpr long ChangeModeAtCall = 452;

bool Refuses(bool newer, int errorNumber)
{
  if (!OldKernel || !newer)
    return false;
  ++Refused;
  errno = errorNumber;
  return true;
}

} // namespace

// NOLINTBEGIN(bugprone-reserved-identifier): the linker chooses these names.
// All six arguments pass on, as the program's other calls need them too: a futex wait has six.
extern "C" long __real_syscall(long number, long a, long b, long c, long d, long e, long f);
extern "C" int __real_utimensat(int directory, const char* path, const timespec times[2], int flags);

extern "C" long __wrap_syscall(long number, long a, long b, long c, long d, long e, long f)
{
  return Refuses(number == ChangeModeAtCall, ENOSYS) ? -1 : __real_syscall(number, a, b, c, d, e, f);
}

extern "C" int __wrap_utimensat(int directory, const char* path, const timespec times[2], int flags)
{
  return Refuses((flags & AT_EMPTY_PATH) != 0, EINVAL) ? -1 : __real_utimensat(directory, path, times, flags);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace
{

using namespace Testing;
using EntryChanges = OnDisk;

TEST_F(EntryChanges, GoThroughProcWhereTheKernelIsOlder)
{
  const std::string file = Temp / "f";
  WriteFile(file, "");
  std::filesystem::create_symlink("f", Temp / "link");
  SetEntryTimesRequest times{{}, u"f", 5000, 0, 7000};

  Refused = 0;
  OldKernel = true;
  Dir->SetUnixPermissions(u"f", 0640);
  EXPECT_THAT(Dir->GetError(), Succeeds());
  Dir->IOCTL(&times);
  EXPECT_THAT(Dir->GetError(), Succeeds());
  Dir->SetUnixPermissions(u"link", 0777);
  EXPECT_THAT(Dir->GetError(), FailsWith(FILE_NOT_SUPPORTED));
  OldKernel = false;

  EXPECT_EQ(Refused, 2);
  EXPECT_EQ(Lstat(file).st_mode, S_IFREG | 0640);
  EXPECT_EQ(Lstat(file).st_mtime, 5);
  EXPECT_EQ(Lstat(file).st_atime, 7);
}

} // namespace
