#include <file/helpers.h>

#include "posix_support.h"

#include <common/owned.h>
#include <file/native_name.h>
#include <host/linux_support.h>

#include <fcntl.h>
#include <unistd.h>

Common::Error SyncDirectory(i_dir& directory)
{
  return SyncFolder(FileNameToNative(directory.GetPath()), PosixUnit.Here());
}

Common::Error SyncFolder(const std::string& path, Common::ErrorLocation location)
{
  const Common::BasicDescriptor<LinuxExClose> opened(LinuxExOpen(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  // EINVAL comes from a file system that has no such operation.
  if (!opened || (fsync(opened.Get()) != 0 && errno != EINVAL))
    return MakePosixFileError(FILE_WRITE_FAILED, path.c_str(), nullptr, location);
  return {};
}
