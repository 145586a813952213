#pragma once

#include "streams.h"

#include <support/directories.h>
#include <support/errors.h>
#include <support/files.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <map>

namespace Testing
{

inline void PrintTo(const Chunk& chunk, std::ostream* out)
{
  *out << int{chunk.Kind} << ": " << testing::PrintToString(chunk.Payload);
}

inline uint32_t PermissionsOf(const std::string& path)
{
  return Lstat(path).st_mode & ALLPERMS;
}

inline bool SetXattr(const std::string& path, const char* name, std::string_view value)
{
  return lsetxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

inline std::map<std::string, std::string> XattrsOf(const std::string& path)
{
  std::map<std::string, std::string> attributes;
  std::string names(65536, 0);
  names.resize(std::max<ssize_t>(llistxattr(path.c_str(), names.data(), names.size()), 0));
  for (const char* name = names.c_str(); *name; name += std::strlen(name) + 1)
  {
    std::string& value = attributes[name] = std::string(65536, 0);
    value.resize(lgetxattr(path.c_str(), name, value.data(), value.size()));
  }
  return attributes;
}

inline void SetTime(const std::string& path, timespec time)
{
  const timespec times[] = {time, time};
  EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

/// The bytes of `first`, then those of `rest` in the notation of Hex.
inline Common::Bytes Join(Common::ByteView first, std::string_view rest)
{
  return Common::ByteWriter().WriteBytes(first).WriteBytes(Hex(rest)).Take();
}

inline Chunk TypeChunk(uint32_t type, uint32_t mode, std::string_view details = "", uint32_t uid = geteuid(),
                       uint32_t gid = getegid())
{
  const uint32_t size = 20 + Hex(details).size();
  return {6, Join(Common::Pack(size, type, uid, gid, mode), details)};
}

/// A directory to work in, under a known umask.
class ItemTest : public testing::Test
{
protected:
  ~ItemTest() override { umask(OldUmask); }

  /// Null stands for the directory itself.
  Common::Error BackUp(Requester& requester, const char16_t* name = u"item", uint32_t flags = 0)
  {
    const auto item = name ? Directory->GetIterator(name)->GetIdentifier() : nullptr;
    BackupRequest request{{}, &requester, &requester, flags, item.get()};
    Directory->IOCTL(&request);
    return Directory->TakeError();
  }

  /// Both of these restore Item.
  Common::Error Restore(Requester& requester, uint32_t flags = 0) { return Restore(requester, &requester, flags); }

  Common::Error Restore(Stream stream)
  {
    Requester requester(std::move(stream));
    return Restore(requester, nullptr, 0);
  }

  bool ItemExists() const { return exists(std::filesystem::symlink_status(Item)); }
  bool KeepsXattrs() const { return getxattr(Temp.Path().c_str(), "user.x", nullptr, 0) < 0 && errno == ENODATA; }

  const mode_t OldUmask = umask(022);
  const TempDir Temp;
  const std::string Item = Temp / "item";
  std::unique_ptr<rio_dir> Directory = DirAt(Temp.Path());

private:
  Common::Error Restore(Requester& requester, BackupCallback* callback, uint32_t flags)
  {
    Requester::Reader reader(requester);
    RestoreRequest request{{}, &reader, callback, flags, u"item"};
    Directory->IOCTL(&request);
    return Directory->TakeError();
  }
};

inline ErrorMatcher RestoreFailsWith(const ErrorMatcher& reason)
{
  return testing::AllOf(FailsWith(FILE_RESTORE_ITEM_FAILED), RaisedAt("PosixRestoreFile"), Because(reason));
}

inline ErrorMatcher RestoreFailsWith(Common::CodedMessage reason)
{
  return RestoreFailsWith(FailsWith(reason));
}

/// Makes the Nth call fail, and remembers which that was.
inline auto FailCall(size_t n, std::string& failed)
{
  return [n, &failed](std::string_view call) mutable {
    const bool fails = call != "Allocate" && n-- == 0;
    if (fails)
      failed = call;
    return fails;
  };
}

} // namespace Testing

#define REQUIRE_XATTRS()                                                                                               \
  if (!KeepsXattrs())                                                                                                  \
  GTEST_SKIP() << "the temporary directory keeps no extended attributes"
