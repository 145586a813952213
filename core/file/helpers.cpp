#include <file/helpers.h>

#include <file/requests.h>

#include <deque>

namespace
{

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

} // namespace

Common::Error CreateDirTree(rio_dir& directory, const AccessRights* rights)
{
  if (directory.GetSelfIterator())
    return {};
  directory.ClearError();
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
