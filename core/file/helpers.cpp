#include <file/helpers.h>

#include <file/errors.h>
#include <file/native_name.h>
#include <file/requests.h>

#include <cerrno>
#include <deque>

namespace
{

constexpr Common::SourceUnit Unit{"core/file/helpers"};

Common::Error Send(file_object& object, ioctl_request& request)
{
  object.IOCTL(&request);
  return object.TakeError();
}

Common::Error CreateSelf(rio_dir& directory, const AccessRights* rights)
{
  directory.CreateDir(u".", rights);
  const Common::Error error = directory.TakeError();
  return error.Holds(FILE_ALREADY_EXISTS) ? Common::ErrorSuccess : error;
}

/// Null at the top of the tree.
std::unique_ptr<rio_dir> OpenParent(rio_dir& directory)
{
  auto parent = directory.OpenDir(u"..");
  directory.ClearError();
  if (!parent || parent->Compare(&directory) != DIR_INSIDE)
    return nullptr;
  const char16_t* path = parent->GetPath();
  return path && *path ? std::move(parent) : nullptr;
}

/// The error of `reason`, naming the directory as the system does.
Common::Error NotADirectory(i_dir& directory, int reason)
{
  const char16_t* path = directory.GetPath();
  std::string native = path ? FileNameToNative(path) : std::string();
  if (native.size() > 1 && native.back() == '/')
    native.pop_back();
  errno = reason;
  return MakePosixFileError(FILE_CREATE_FAILED, native.c_str(), nullptr, Unit.Here());
}

/// Success when `self`, the directory's own entry, is a directory or a link to one.
Common::Error RefuseOtherThanDirectory(i_dir& directory, i_dir::iterator& self)
{
  const uint32_t type = self.GetType();
  if (type == ENTRY_DIRECTORY)
    return {};
  if (type != ENTRY_SYMLINK)
    return NotADirectory(directory, ENOTDIR);

  // A listing follows the link.
  const bool listed = directory.GetIterator() != nullptr;
  const Common::Error unlisted = directory.TakeError();
  if (listed)
    return {};
  for (const int reason : {ENOTDIR, ENOENT, ELOOP})
  {
    if (unlisted.IsCausedBy(reason))
      return NotADirectory(directory, reason);
  }
  // A directory that may not be listed is a directory all the same.
  return {};
}

/// Creates the directory, or else the missing levels above it and then the directory.
Common::Error CreateMissingLevels(rio_dir& directory, const AccessRights* rights)
{
  if (!CreateSelf(directory, rights).Failed())
    return {};

  std::deque<std::unique_ptr<rio_dir>> missing;
  auto parent = OpenParent(directory);
  while (parent && CreateSelf(*parent, rights).Failed())
  {
    missing.push_front(std::move(parent));
    parent = OpenParent(*missing.front());
  }

  for (const auto& level : missing)
  {
    if (Common::Error error = CreateSelf(*level, rights); error.Failed())
      return error;
  }
  return CreateSelf(directory, rights);
}

} // namespace

Common::Error CreateDirTree(rio_dir& directory, const AccessRights* rights)
{
  auto self = directory.GetSelfIterator();
  if (!self)
  {
    directory.ClearError();
    if (Common::Error error = CreateMissingLevels(directory, rights); error.Failed())
      return error;
    // Whatever took the name first may be no directory.
    if (self = directory.GetSelfIterator(); !self)
      return directory.TakeError();
  }
  return RefuseOtherThanDirectory(directory, *self);
}

Common::Error GetUnixFlags(i_dir& directory, const char16_t* name, uint32_t& flags)
{
  const auto file = directory.OpenI(name, true);
  if (!file)
    return directory.TakeError();
  GetUnixFlagsRequest request;
  Common::Error error = Send(*file, request);
  flags = request.Flags;
  return error;
}

Common::Error SetItemValueByName(o_dir& directory, const char16_t* name, uint32_t value)
{
  SetItemValueByNameRequest request{{}, name, value};
  return Send(directory, request);
}

Common::Error SetItemValueOnFile(file_object& file, uint32_t value)
{
  SetItemValueOnFileRequest request{{}, value};
  return Send(file, request);
}

Common::Error GetItemValueByName(o_dir& directory, const char16_t* name, uint32_t& value)
{
  GetItemValueByNameRequest request{{}, name};
  Common::Error error = Send(directory, request);
  value = request.Value;
  return error;
}
