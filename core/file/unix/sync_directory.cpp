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

/// 0, or the errno of a failed flush.
int FlushOf(int descriptor)
{
  return fsync(descriptor) == 0 ? 0 : errno;
}

Common::Error Outcome(int flushError, const std::string& path, Common::ErrorLocation location)
{
  // EINVAL comes from a file system that has no such operation.
  if (flushError == 0 || flushError == EINVAL)
    return {};
  errno = flushError;
  return MakePosixFileError(FILE_WRITE_FAILED, path.c_str(), nullptr, location);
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
  if (!opened)
    return MakePosixFileError(FILE_WRITE_FAILED, path.c_str(), nullptr, location);
  return Outcome(FlushOf(opened.Get()), path, location);
}

Common::Error SyncFolder(int folder, const std::string& path, Common::ErrorLocation location)
{
  if (const int flags = fcntl(folder, F_GETFL); flags >= 0 && (flags & O_PATH) != 0)
  {
    // The same folder, whatever has its name now, and the number stays valid for whoever holds it.
    const Common::Descriptor readable(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!readable || dup3(readable.Get(), folder, O_CLOEXEC) < 0)
      return MakePosixFileError(FILE_WRITE_FAILED, path.c_str(), nullptr, location);
  }
  return Outcome(FlushOf(folder), path, location);
}
