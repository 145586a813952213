// Changes to an entry through a descriptor of the entry itself.
#include "posix_support.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

/// The number is the same on every architecture, and glibc has no wrapper for it yet.
constexpr long ChangeModeAtCall = 452;

/// What the entry of a descriptor is called in /proc, which reaches it without looking at any name.
std::string ThroughProc(int entry)
{
  return "/proc/self/fd/" + std::to_string(entry);
}

/// Runs `direct`, which needs a recent kernel, and `throughProc` where the kernel lacks it. A filter of system calls
/// may also refuse what it does not know with EPERM, and then the real answer comes from the second try.
template <typename Direct, typename Indirect>
int EitherWay(Direct direct, Indirect throughProc, int unknownCall)
{
  if (direct() == 0)
    return 0;
  const int first = errno;
  if (first != unknownCall && first != EPERM)
    return -1;
  if (throughProc() == 0)
    return 0;
  // Without /proc, the first answer says more.
  if (errno == ENOENT)
    errno = first;
  return -1;
}

} // namespace

int OpenEntry(int folder, const char* name)
{
  return openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

int ChangeEntryMode(int entry, mode_t mode)
{
  // fchmod refuses a descriptor that only names its entry.
  return EitherWay([&] { return static_cast<int>(syscall(ChangeModeAtCall, entry, "", mode, AT_EMPTY_PATH)); },
                   [&] { return chmod(ThroughProc(entry).c_str(), mode); }, ENOSYS);
}

int ChangeEntryTimes(int entry, const std::array<timeval, 2>& times)
{
  const timespec exact[] = {{times[0].tv_sec, times[0].tv_usec * 1000}, {times[1].tv_sec, times[1].tv_usec * 1000}};
  return EitherWay([&] { return utimensat(entry, "", exact, AT_EMPTY_PATH); },
                   [&] { return utimensat(AT_FDCWD, ThroughProc(entry).c_str(), exact, 0); }, EINVAL);
}
