// Opening and creating the files of a directory.
#include "posix_dir.h"
#include "posix_file.h"
#include "posix_iterator.h"
#include "posix_support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

namespace
{

/// How long the system gives the holder of a lease to let go of it before it breaks the lease itself, and a moment.
std::chrono::seconds LeaseBreakTime()
{
  long seconds = 45;
  std::ifstream("/proc/sys/fs/lease-break-time") >> seconds;
  return std::chrono::seconds(std::max(seconds, 0L) + 1);
}

} // namespace

void IgnoreFileSizeSignal()
{
  [[maybe_unused]] static const auto previous = std::signal(SIGXFSZ, SIG_IGN);
}

std::unique_ptr<rio_file> posix_dir::Open(const std::string& path, int flags, bool nolock, uint32_t mode)
{
  return OpenAt({.Name = path, .Path = path}, flags, nolock, mode);
}

std::unique_ptr<rio_file> posix_dir::OpenAt(const EntryPlace& place, int flags, bool nolock, uint32_t mode)
{
  const char* path = place.Path.c_str();
  // A file that another process has locked must keep its contents.
  const bool truncateLater = !nolock && (flags & O_TRUNC);
  const bool writes = (flags & O_ACCMODE) != O_RDONLY;
  if (writes)
    IgnoreFileSizeSignal();

  // Never inherited by a child that is started meanwhile.
  const int opening = (truncateLater ? flags & ~O_TRUNC : flags) | O_CLOEXEC;
  Common::Descriptor opened(place([&](int folder, const char* name) {
    return folder == AT_FDCWD ? LinuxExOpen(name, opening, mode) : openat(folder, name, opening, mode);
  }));
  if (!opened || fcntl(opened.Get(), F_SETFD, FD_CLOEXEC) == -1)
  {
    SetError(MakePosixFileError(FILE_OPEN_FAILED, path, nullptr, PosixUnit.Here("Open")));
    return nullptr;
  }

  HostDescriptor descriptor(opened.Release());
  if (!nolock)
  {
    if (const auto error = DoLockFileHandle(descriptor.Get(), writes ? F_WRLCK : F_RDLCK, false, 0, 0); error.Failed())
    {
      SetError(Common::Error(FILE_ACCESS_DENIED, PosixUnit.Here("Open")).AttachReason(error));
      return nullptr;
    }
  }

  auto file = std::make_unique<posix_file>(std::move(descriptor), nolock);
  if (truncateLater)
    file->Truncate(0);
  if (file->Bad())
  {
    SetError(
      MakePosixFileError(FILE_OPEN_FAILED, path, nullptr, PosixUnit.Here("Open")).AttachReason(file->GetError()));
    return nullptr;
  }
  ClearError();
  return file;
}

std::unique_ptr<rio_file> posix_dir::Create(const char16_t* name, bool nolock, const AccessRights* rights)
{
  const auto place = Locate(name, FILE_CREATE_FAILED, PosixUnit.Here());
  return place ? CreateAt(*place, O_TRUNC, nolock, rights ? rights->UnixMode : DefaultFileMode) : nullptr;
}

std::unique_ptr<rio_file> posix_dir::CreateAt(const EntryPlace& place, int flags, bool nolock, uint32_t mode)
{
  auto file = OpenAt(place, O_RDWR | O_CREAT | flags, nolock, mode);
  if (GetError().Is(FILE_OPEN_FAILED))
    SetError(Common::Error(FILE_CREATE_FAILED, PosixUnit.Here("Create")).AttachReason(GetError()));
  return file;
}

std::unique_ptr<rio_file> posix_dir::OpenChild(const std::optional<EntryPlace>& place, int flags, bool nolock)
{
  return place ? OpenAt(*place, flags, nolock, 0) : nullptr;
}

// The analyzer loses track of a file when its pointer is converted to a base.
// NOLINTBEGIN(clang-analyzer-cplusplus.NewDeleteLeaks)

std::unique_ptr<rio_file> posix_dir::OpenSeen(i_dir::iterator* entry, int flags, bool nolock)
{
  const auto place = Locate(entry);
  const auto* ours = dynamic_cast<stat_iterator*>(entry);
  const struct stat* seen = ours ? ours->GetSeenStat() : nullptr;
  if (!seen || !(S_ISREG(seen->st_mode) || S_ISDIR(seen->st_mode)))
    return OpenChild(place, flags, nolock);

  // Whatever took the name since is not opened through a link, nor waited for, nor made a controlling terminal.
  const int safely = flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  auto file = OpenChild(place, safely, nolock);
  // A file whose lease conflicts with the open is not opened at once, but the lease's holder is told to give it up.
  // Asking again until it has, or the system has broken the lease, waits as long as a blocking open would, and a FIFO
  // that takes the name meanwhile still cannot make it block.
  if (!file && S_ISREG(seen->st_mode) && GetError().IsCausedBy(EWOULDBLOCK))
  {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + LeaseBreakTime();
    for (auto pause = 1ms; !file && GetError().IsCausedBy(EWOULDBLOCK) && std::chrono::steady_clock::now() < deadline;
         pause = std::min(pause * 2, 100ms))
    {
      std::this_thread::sleep_for(pause);
      file = OpenChild(place, safely, nolock);
    }
  }
  if (!file)
    return nullptr;
  const int descriptor = static_cast<posix_file&>(*file).GetDescriptor();
  struct stat opened = {};
  if (fstat(descriptor, &opened) != 0 || opened.st_dev != seen->st_dev || opened.st_ino != seen->st_ino)
  {
    SetError(MakePathError(FILE_OPEN_FAILED, place->Path.c_str(), PosixUnit.Here("Open")));
    return nullptr;
  }
  fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  return file;
}

std::unique_ptr<ri_file> posix_dir::OpenI(const char16_t* name, bool nolock)
{
  return OpenChild(Locate(name, FILE_OPEN_FAILED, PosixUnit.Here()), O_RDONLY, nolock);
}

std::unique_ptr<ri_file> posix_dir::OpenI(i_dir::iterator* entry, bool nolock)
{
  return OpenSeen(entry, O_RDONLY, nolock);
}

std::unique_ptr<ri_file> posix_dir::OpenI(const file_identifier* identifier, bool nolock)
{
  return OpenChild(Locate(identifier), O_RDONLY, nolock);
}

std::unique_ptr<ro_file> posix_dir::OpenO(const char16_t* name, bool nolock)
{
  return OpenChild(Locate(name, FILE_OPEN_FAILED, PosixUnit.Here()), O_WRONLY, nolock);
}

std::unique_ptr<ro_file> posix_dir::OpenO(i_dir::iterator* entry, bool nolock)
{
  return OpenSeen(entry, O_WRONLY, nolock);
}

std::unique_ptr<ro_file> posix_dir::OpenO(const file_identifier* identifier, bool nolock)
{
  return OpenChild(Locate(identifier), O_WRONLY, nolock);
}

std::unique_ptr<rio_file> posix_dir::OpenIO(const char16_t* name, bool nolock)
{
  return OpenChild(Locate(name, FILE_OPEN_FAILED, PosixUnit.Here()), O_RDWR, nolock);
}

std::unique_ptr<rio_file> posix_dir::OpenIO(i_dir::iterator* entry, bool nolock)
{
  return OpenSeen(entry, O_RDWR, nolock);
}

std::unique_ptr<rio_file> posix_dir::OpenIO(const file_identifier* identifier, bool nolock)
{
  return OpenChild(Locate(identifier), O_RDWR, nolock);
}

// NOLINTEND(clang-analyzer-cplusplus.NewDeleteLeaks)
