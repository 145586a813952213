// Creating, changing and removing the entries of a directory.
#include "posix_dir.h"
#include "posix_support.h"

#include <cstdio>

#include <fcntl.h>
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

Common::Descriptor posix_dir::OpenNoSymLink(const EntryPlace& place, Common::ErrorLocation location)
{
  Common::Descriptor entry(place([](int folder, const char* name) { return OpenEntry(folder, name); }));
  struct stat status = {};
  Finish(entry && fstat(entry.Get(), &status) == 0 ? 0 : -1, FILE_READ_FAILED, place.Path.c_str(), nullptr, location);
  if (!Bad() && S_ISLNK(status.st_mode))
    Fail(FILE_NOT_SUPPORTED, location);
  return Bad() ? Common::Descriptor() : std::move(entry);
}

void posix_dir::Remove(const char16_t* name)
{
  const auto place = Locate(name, FILE_REMOVE_FAILED, PosixUnit.Here(), Self::Name);
  if (place)
    Finish((*place)([](int folder, const char* entry) { return unlinkat(folder, entry, 0); }), FILE_REMOVE_FAILED,
           place->Path.c_str(), nullptr, PosixUnit.Here());
}

void posix_dir::Rename(const char16_t* name, const char16_t* newName)
{
  const auto from = Locate(name, FILE_RENAME_FAILED, PosixUnit.Here(), Self::Name);
  if (!from)
    return;
  const auto to = Locate(newName, FILE_RENAME_FAILED, PosixUnit.Here(), Self::Name);
  if (!to)
    return;
  const int result = (*from)([&](int fromFolder, const char* fromName) {
    return (*to)([&](int toFolder, const char* toName) { return renameat(fromFolder, fromName, toFolder, toName); });
  });
  Finish(result, FILE_RENAME_FAILED, from->Path.c_str(), to->Path.c_str(), PosixUnit.Here());
}

void posix_dir::CreateDir(const char16_t* name, const AccessRights* rights)
{
  const auto place = Locate(name, FILE_CREATE_FAILED, PosixUnit.Here());
  const uint32_t mode = rights ? rights->UnixMode : DefaultDirectoryMode;
  if (place)
    Finish((*place)([&](int folder, const char* entry) { return mkdirat(folder, entry, mode); }), FILE_CREATE_FAILED,
           place->Path.c_str(), nullptr, PosixUnit.Here());
}

void posix_dir::RemoveDir(const char16_t* name)
{
  const auto place = Locate(name, FILE_REMOVE_FAILED, PosixUnit.Here(), Self::Name);
  if (place)
    Finish((*place)([](int folder, const char* entry) { return unlinkat(folder, entry, AT_REMOVEDIR); }),
           FILE_REMOVE_FAILED, place->Path.c_str(), nullptr, PosixUnit.Here());
}

void posix_dir::SetAccessRights(const char16_t* name, const AccessRights* rights)
{
  if (!PosixUnit.Assert(rights != nullptr, "Access"))
    return Fail(FILE_OPEN_FAILED, PosixUnit.Here());
  SetUnixPermissions(name, rights->UnixMode);
}

void posix_dir::SetUnixOwner(const char16_t* name, uint32_t uid, uint32_t gid)
{
  const auto place = Locate(name, FILE_OPEN_FAILED, PosixUnit.Here());
  if (place)
    Finish(
      (*place)([&](int folder, const char* entry) { return fchownat(folder, entry, uid, gid, AT_SYMLINK_NOFOLLOW); }),
      FILE_ACCESS_DENIED, place->Path.c_str(), nullptr, PosixUnit.Here());
}

void posix_dir::SetUnixPermissions(const char16_t* name, uint32_t mode)
{
  const auto place = Locate(name, FILE_OPEN_FAILED, PosixUnit.Here());
  if (!place)
    return;
  if (const Common::Descriptor entry = OpenNoSymLink(*place, PosixUnit.Here()))
    Finish(ChangeEntryMode(entry.Get(), mode), FILE_ACCESS_DENIED, place->Path.c_str(), nullptr, PosixUnit.Here());
}

void posix_dir::CreateDeviceNode(const char16_t* name, uint32_t type, uint32_t mode, uint32_t major, uint32_t minor)
{
  const auto place = Locate(name, FILE_CREATE_FAILED, PosixUnit.Here());
  if (!place)
    return;
  if (type > ENTRY_SOCKET)
    return Fail(FILE_CREATE_FAILED, PosixUnit.Here());

  const int result = (*place)([&](int folder, const char* entry) {
    return mknodat(folder, entry, ModeBitsOf(type) | (mode & ~S_IFMT), makedev(major, minor));
  });
  Finish(result, FILE_CREATE_FAILED, place->Path.c_str(), nullptr, PosixUnit.Here());
}

void posix_dir::CreateHardLink(const char16_t* name, const char16_t* existingName)
{
  const auto place = Locate(name, FILE_CREATE_FAILED, PosixUnit.Here());
  if (!place)
    return;
  const auto existing = Locate(existingName, FILE_CREATE_FAILED, PosixUnit.Here(), Self::Name);
  if (!existing)
    return;
  const int result = (*existing)([&](int existingFolder, const char* existingEntry) {
    return (*place)(
      [&](int folder, const char* entry) { return linkat(existingFolder, existingEntry, folder, entry, 0); });
  });
  FinishLink(result, FILE_HARD_LINK_NOT_SUPPORTED, place->Path, existing->Path, PosixUnit.Here());
}

void posix_dir::CreateSymLink(const char16_t* name, const char16_t* target)
{
  const auto place = Locate(name, FILE_CREATE_FAILED, PosixUnit.Here());
  if (!place)
    return;
  const auto text = ConvertName(target);
  if (!text)
    return Fail(FILE_CREATE_FAILED, PosixUnit.Here());
  const int result = (*place)([&](int folder, const char* entry) { return symlinkat(text->c_str(), folder, entry); });
  FinishLink(result, FILE_SYMLINK_NOT_SUPPORTED, place->Path, *text, PosixUnit.Here());
}
