// The fixture of the tests on real files.
#pragma once

#include <support/directories.h>
#include <support/errors.h>
#include <support/files.h>
#include <support/process.h>
#include <support/sandbox.h>

#include <common/text.h>
#include <file/dir.h>

#include <sys/mount.h>
#include <sys/stat.h>

namespace Testing
{

using testing::AllOf;

inline std::string PathOf(i_dir& directory)
{
  return Common::ToUtf8(directory.GetPath());
}

inline std::string ReadUpTo(i_file& file, size_t size)
{
  std::string bytes(size, 0);
  uint64_t done = size + 1;
  file.Read(bytes.data(), size, done);
  bytes.resize(done);
  return bytes;
}

/// Mounts a new tmpfs, inside the sandbox, and returns its path.
inline std::string MountTmpfs(const char* options)
{
  const std::string path = "/var/run/disk";
  std::filesystem::create_directory(path);
  EXPECT_EQ(mount("none", path.c_str(), "tmpfs", 0, options), 0);
  return path;
}

class OnDisk : public testing::Test
{
protected:
  OnDisk() { umask(0); }

  TempDir Temp;
  const std::unique_ptr<rio_dir> Dir = DirAt(Temp.Path());
};

} // namespace Testing
