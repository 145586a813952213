// Creating, changing and removing the entries of a directory.
#include "posix_dir.h"
#include "posix_support.h"

#include <cstdio>

#include <sys/sysmacros.h>
#include <unistd.h>

namespace
{

constexpr uint32_t DefaultDirectoryMode = 0755;

} // namespace

void posix_dir::Finish(int result, Common::CodedMessage failure, const char* path1, const char* path2,
                       Common::ErrorLocation location)
{
  SetError(result == 0 ? Common::ErrorSuccess : MakePosixFileError(failure, path1, path2, location));
}

void posix_dir::FinishLink(int result, Common::CodedMessage unsupported, const std::string& path,
                           const std::string& target, Common::ErrorLocation location)
{
  if (result != 0 && errno == EOPNOTSUPP)
    return SetError(MakePathPairError(unsupported, path.c_str(), target.c_str(), location));
  Finish(result, FILE_CREATE_FAILED, path.c_str(), target.c_str(), location);
}

Common::Descriptor posix_dir::OpenNoSymLink(const std::string& path, Common::ErrorLocation location)
{
  Common::Descriptor entry = OpenEntry(path);
  struct stat status = {};
  Finish(entry && fstat(entry.Get(), &status) == 0 ? 0 : -1, FILE_READ_FAILED, path.c_str(), nullptr, location);
  if (!Bad() && S_ISLNK(status.st_mode))
    Fail(FILE_NOT_SUPPORTED, location);
  return Bad() ? Common::Descriptor() : std::move(entry);
}

void posix_dir::Remove(const char16_t* name)
{
  const std::string path = MakeChildPath(name, FILE_REMOVE_FAILED, PosixUnit.Here());
  if (!path.empty())
    Finish(unlink(path.c_str()), FILE_REMOVE_FAILED, path.c_str(), nullptr, PosixUnit.Here());
}

void posix_dir::Rename(const char16_t* name, const char16_t* newName)
{
  const std::string from = MakeChildPath(name, FILE_RENAME_FAILED, PosixUnit.Here());
  if (from.empty())
    return;
  const std::string to = MakeChildPath(newName, FILE_RENAME_FAILED, PosixUnit.Here());
  if (!to.empty())
    Finish(rename(from.c_str(), to.c_str()), FILE_RENAME_FAILED, from.c_str(), to.c_str(), PosixUnit.Here());
}

void posix_dir::CreateDir(const char16_t* name, const AccessRights* rights)
{
  const std::string path = MakeChildPath(name, FILE_CREATE_FAILED, PosixUnit.Here());
  const uint32_t mode = rights ? rights->UnixMode : DefaultDirectoryMode;
  if (!path.empty())
    Finish(mkdir(path.c_str(), mode), FILE_CREATE_FAILED, path.c_str(), nullptr, PosixUnit.Here());
}

void posix_dir::RemoveDir(const char16_t* name)
{
  const std::string path = MakeChildPath(name, FILE_REMOVE_FAILED, PosixUnit.Here());
  if (!path.empty())
    Finish(rmdir(path.c_str()), FILE_REMOVE_FAILED, path.c_str(), nullptr, PosixUnit.Here());
}

void posix_dir::SetAccessRights(const char16_t* name, const AccessRights* rights)
{
  if (!PosixUnit.Assert(rights != nullptr, "Access"))
    return Fail(FILE_OPEN_FAILED, PosixUnit.Here());
  SetUnixPermissions(name, rights->UnixMode);
}

void posix_dir::SetUnixOwner(const char16_t* name, uint32_t uid, uint32_t gid)
{
  const std::string path = MakeChildPath(name, FILE_OPEN_FAILED, PosixUnit.Here());
  if (!path.empty())
    Finish(lchown(path.c_str(), uid, gid), FILE_ACCESS_DENIED, path.c_str(), nullptr, PosixUnit.Here());
}

void posix_dir::SetUnixPermissions(const char16_t* name, uint32_t mode)
{
  const std::string path = MakeChildPath(name, FILE_OPEN_FAILED, PosixUnit.Here());
  if (path.empty())
    return;
  if (const Common::Descriptor entry = OpenNoSymLink(path, PosixUnit.Here()))
    Finish(ChangeEntryMode(entry.Get(), mode), FILE_ACCESS_DENIED, path.c_str(), nullptr, PosixUnit.Here());
}

void posix_dir::CreateDeviceNode(const char16_t* name, uint32_t type, uint32_t mode, uint32_t major, uint32_t minor)
{
  const std::string path = MakeChildPath(name, FILE_CREATE_FAILED, PosixUnit.Here());
  if (path.empty())
    return;
  if (type > ENTRY_SOCKET)
    return Fail(FILE_CREATE_FAILED, PosixUnit.Here());

  const int result = mknod(path.c_str(), ModeBitsOf(type) | (mode & ~S_IFMT), makedev(major, minor));
  Finish(result, FILE_CREATE_FAILED, path.c_str(), nullptr, PosixUnit.Here());
}

void posix_dir::CreateHardLink(const char16_t* name, const char16_t* existingName)
{
  const std::string path = MakeChildPath(name, FILE_CREATE_FAILED, PosixUnit.Here());
  if (path.empty())
    return;
  const std::string existing = MakeChildPath(existingName, FILE_CREATE_FAILED, PosixUnit.Here());
  if (!existing.empty())
    FinishLink(link(existing.c_str(), path.c_str()), FILE_HARD_LINK_NOT_SUPPORTED, path, existing, PosixUnit.Here());
}

void posix_dir::CreateSymLink(const char16_t* name, const char16_t* target)
{
  const std::string path = MakeChildPath(name, FILE_CREATE_FAILED, PosixUnit.Here());
  if (path.empty())
    return;
  const auto text = ConvertName(target);
  if (!text)
    return Fail(FILE_CREATE_FAILED, PosixUnit.Here());
  FinishLink(symlink(text->c_str(), path.c_str()), FILE_SYMLINK_NOT_SUPPORTED, path, *text, PosixUnit.Here());
}
