// The requests to a directory, and what it tells of its file system.
#include "posix_backup.h"
#include "posix_dir.h"
#include "posix_support.h"

#include <algorithm>

#include <sys/statfs.h>
#include <sys/sysmacros.h>

void posix_dir::IOCTL(ioctl_request* request)
{
  switch (request->Code)
  {
  case SetEntryTimesRequest::CODE:
    return Answer(static_cast<SetEntryTimesRequest&>(*request));
  case FileSystemTypeRequest::CODE:
    return Answer(static_cast<FileSystemTypeRequest&>(*request));
  case SystemPathRequest::CODE:
    return Answer(static_cast<SystemPathRequest&>(*request));
  case BackupRequest::CODE:
    return SetError(PosixBackupFile(*this, static_cast<BackupRequest&>(*request)));
  case RestoreRequest::CODE:
    return SetError(PosixRestoreFile(*this, static_cast<RestoreRequest&>(*request)));
  default:
    return rio_dir::IOCTL(request);
  }
}

void posix_dir::Answer(const SetEntryTimesRequest& request)
{
  const auto place = Locate(request.Name, FILE_WRITE_FAILED, PosixUnit.Here("IOCTL"));
  if (!place)
    return;
  const Common::Descriptor entry = OpenNoSymLink(*place, PosixUnit.Here("IOCTL"));
  if (entry && ChangeEntryTimes(entry.Get(), TimesOf(request)) != 0)
    Fail(FILE_WRITE_FAILED, PosixUnit.Here("IOCTL"));
}

void posix_dir::Answer(FileSystemTypeRequest& request)
{
  const std::string path = WithSeparator(Path);
  struct statfs status = {};
  const int folder = Reach();
  if ((folder >= 0 ? fstatfs(folder, &status) : statfs(path.c_str(), &status)) != 0)
    return SetError(MakePosixFileError(FILE_NOT_SUPPORTED, path.c_str(), nullptr, PosixUnit.Here("IOCTL")));

  // Not toupper, which leaves "i" alone when the host runs in a Turkish locale.
  const auto upper = [](char letter) { return letter >= 'a' && letter <= 'z' ? letter - 'a' + 'A' : letter; };
  const std::string_view name = FileSystemNameFromMagic(static_cast<uint32_t>(status.f_type));
  *std::transform(name.begin(), name.end(), request.Name, upper) = 0;
}

void posix_dir::Answer(SystemPathRequest& request)
{
  constexpr size_t shortestBelowRoot = std::string_view("/a/").size();
  std::string path = WithSeparator(Path);
  struct stat status = {};
  const int folder = Reach();
  // A folder that is not there yet has the device of the nearest one above that is.
  while ((folder >= 0 ? fstat(folder, &status) : stat(path.c_str(), &status)) != 0)
  {
    if ((errno != ENOENT && errno != ENOTDIR) || path.size() < shortestBelowRoot)
      return Fail(FILE_NOT_SUPPORTED, PosixUnit.Here("IOCTL"));
    path.resize(path.rfind('/', path.size() - shortestBelowRoot) + 1);
  }
  request.Path = GetPath();
  request.Major = major(status.st_dev);
  request.Minor = minor(status.st_dev);
  ClearError();
}

void posix_dir::GetDriveSize(uint64_t& total, uint64_t& free, uint64_t& available)
{
  total = free = available = 0;
  struct statfs status = {};
  const int folder = Reach();
  Finish(folder >= 0 ? fstatfs(folder, &status) : statfs(Path.c_str(), &status), FILE_READ_FAILED, Path.c_str(),
         nullptr, PosixUnit.Here());
  if (Bad())
    return;
  if (status.f_bsize == 0)
    return SetError(MakePathError(FILE_READ_FAILED, Path.c_str(), PosixUnit.Here()));
  total = status.f_blocks * status.f_bsize;
  free = status.f_bfree * status.f_bsize;
  available = status.f_bavail * status.f_bsize;
}
