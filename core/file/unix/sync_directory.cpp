#include <file/helpers.h>

#include "posix_dir.h"
#include "posix_support.h"

#include <common/owned.h>
#include <file/native_name.h>
#include <host/linux_support.h>

#include <fcntl.h>
#include <unistd.h>

namespace
{

/// Flushes the folder that `opened` has open, where that is not -1 from a failed open.
Common::Error Flushed(int opened, const std::string& path, Common::ErrorLocation location)
{
  // EINVAL comes from a file system that has no such operation.
  if (opened < 0 || (fsync(opened) != 0 && errno != EINVAL))
    return MakePosixFileError(FILE_WRITE_FAILED, path.c_str(), nullptr, location);
  return {};
}

} // namespace

Common::Error SyncDirectory(i_dir& directory)
{
  const std::string path = FileNameToNative(directory.GetPath());
  if (auto* ours = dynamic_cast<posix_dir*>(&directory))
  {
    if (const int folder = ours->Reach(); folder >= 0)
      return SyncFolder(folder, path, PosixUnit.Here());
  }
  return SyncFolder(path, PosixUnit.Here());
}

Common::Error SyncFolder(const std::string& path, Common::ErrorLocation location)
{
  const Common::BasicDescriptor<LinuxExClose> opened(LinuxExOpen(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  return Flushed(opened.Get(), path, location);
}

Common::Error SyncFolder(int folder, const std::string& path, Common::ErrorLocation location)
{
  // A descriptor that only names the folder cannot flush it.
  const Common::Descriptor opened(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return Flushed(opened.Get(), path, location);
}
