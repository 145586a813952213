// Paths, and the way from one directory to another.
#include "posix_dir.h"

#include "posix_iterator.h"
#include "posix_support.h"

#include <common/environment.h>
#include <file/helpers.h>
#include <file/native_name.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace
{

/// Trivially destructible, since exit handlers open directories too.
struct WorkingDirectory
{
  WorkingDirectory()
  {
    if (!getcwd(Path, sizeof(Path)))
      std::strcpy(Path, "/");
  }

  char Path[PATH_MAX];
};

std::unique_ptr<i_dir> RootAt(std::string path)
{
  return path.empty() ? nullptr : std::make_unique<posix_dir>(std::move(path));
}

/// The folder that `name` leads to in `folder`, or, with AT_FDCWD, at the path `name`.
Common::Descriptor OpenFolder(int folder, const char* name, bool followLast)
{
  return Common::Descriptor(openat(folder, name, O_PATH | O_DIRECTORY | O_CLOEXEC | (followLast ? 0 : O_NOFOLLOW)));
}

/// A name that reaches elsewhere by the rules of paths, rather than naming an entry of the folder.
bool LeadsElsewhere(std::string_view name)
{
  return name == ".." || name.find('/') != std::string_view::npos;
}

bool IsForeign(const file_identifier* identifier)
{
  return identifier && !dynamic_cast<const the_identifier*>(identifier);
}

} // namespace

std::unique_ptr<rio_dir> OpenCurrentDir()
{
  static const WorkingDirectory first;
  return std::make_unique<posix_dir>(first.Path);
}

std::optional<std::string> ConvertName(const char16_t* name)
{
  if (!name)
    return std::nullopt;
  std::string native = FileNameToNative(name);
  if (native.empty() && *name)
    return std::nullopt;
  return native;
}

const char* NativeNameOf(const file_identifier* identifier)
{
  const auto* ours = dynamic_cast<const the_identifier*>(identifier);
  return ours ? ours->GetRawBytes() : nullptr;
}

std::string ReachedPath(i_dir& directory, std::u16string_view name)
{
  const String text(name);
  const std::string native = FileNameToNative(text);
  std::string path = FileNameToNative(directory.GetPath() + text);
  static const bool withProc = access("/proc/self/fd", F_OK) == 0;
  auto* const ours = dynamic_cast<posix_dir*>(&directory);
  if (!ours || !withProc || (native.empty() && !name.empty()) || LeadsElsewhere(native))
    return path;
  const int folder = ours->Reach();
  if (folder < 0)
    return path;
  return "/proc/self/fd/" + std::to_string(folder) + '/' + (native.empty() ? "." : native);
}

posix_dir::posix_dir(std::string path, std::shared_ptr<NotificationEntry> notification)
  : Path(std::move(path)), Folder(OpenFolder(AT_FDCWD, Path.c_str(), true)), FollowLast(true),
    Notification(std::move(notification))
{}

posix_dir::posix_dir(std::string path, Common::Descriptor folder, std::shared_ptr<NotificationEntry> notification)
  : Path(std::move(path)), Folder(std::move(folder)), FollowLast(false), Notification(std::move(notification))
{}

int posix_dir::Reach()
{
  if (!Folder && Unopenable != 0)
  {
    errno = Unopenable;
    return -1;
  }
  if (!Folder)
    Folder =
      Parent ? OpenFolder(Parent.Get(), NameInParent.c_str(), false) : OpenFolder(AT_FDCWD, Path.c_str(), FollowLast);
  if (Folder && Parent)
  {
    Parent = Common::Descriptor();
    NameInParent.clear();
  }
  return Folder.Get();
}

posix_dir::~posix_dir()
{
  if (Notification)
    EnableNotification(nullptr);
}

std::optional<posix_dir::EntryPlace> posix_dir::Locate(const char16_t* name, Common::CodedMessage failure,
                                                       Common::ErrorLocation location, Self self)
{
  if (const auto native = ConvertName(name))
    return LocateNative(native->c_str(), self);
  Fail(failure, location);
  return std::nullopt;
}

std::optional<posix_dir::EntryPlace> posix_dir::Locate(i_dir::iterator* entry)
{
  auto* ours = dynamic_cast<stat_iterator*>(entry);
  return LocateNative(ours && !ours->Bad() ? ours->GetNativeName() : nullptr);
}

std::optional<posix_dir::EntryPlace> posix_dir::Locate(const file_identifier* identifier)
{
  return LocateNative(NativeNameOf(identifier));
}

std::optional<posix_dir::EntryPlace> posix_dir::LocateNative(const char* name, Self self)
{
  if (!name)
  {
    Fail(FILE_OPEN_FAILED, PosixUnit.Here("GetPath"));
    return std::nullopt;
  }
  EntryPlace place;
  place.Path = Path;
  Common::NormalizePath(place.Path, name);
  ClearError();

  const std::string_view text(name);
  const bool itself = text.empty() || text == ".";
  // The folder by its name: in the parent's folder while it is not opened yet, else by its path.
  const auto asNamed = [&] {
    if (Parent)
    {
      place.Folder = Parent.Get();
      place.Name = NameInParent;
    }
    else if (Unopenable != 0)
      place.Unreachable = Unopenable;
    else
      place.Name = place.Path;
    return place;
  };
  if (LeadsElsewhere(text))
  {
    place.Name = place.Path;
    return place;
  }
  if (itself && self == Self::Name)
    return asNamed();
  if (const int folder = Reach(); folder >= 0)
  {
    place.Folder = folder;
    place.Name = itself ? "." : name;
  }
  else if (itself)
    // A folder that is not there yet may still be made by its name.
    return asNamed();
  else
    place.Unreachable = errno;
  return place;
}

std::unique_ptr<i_dir> posix_dir::DirectoryAt(const std::optional<EntryPlace>& place)
{
  if (!place)
    return nullptr;
  // A path is followed as its caller would expect.
  if (place->Folder == AT_FDCWD && place->Unreachable == 0)
    return std::make_unique<posix_dir>(place->Path);
  Common::Descriptor folder;
  // The folder itself is the one that is open already, even where it has been removed since.
  if (place->Unreachable == 0)
    folder = place->Name == "." ? Common::Descriptor(fcntl(place->Folder, F_DUPFD_CLOEXEC, 0))
                                : OpenFolder(place->Folder, place->Name.c_str(), false);
  auto directory = std::make_unique<posix_dir>(place->Path, std::move(folder));
  // One that is still to be made, or cannot be opened now, is looked for where the parent is, whatever has the
  // parent's name by then; and where not even that can be kept, nowhere.
  if (!directory->Folder && place->Unreachable == 0)
  {
    directory->Parent = Common::Descriptor(fcntl(place->Folder, F_DUPFD_CLOEXEC, 0));
    directory->NameInParent = place->Name;
    if (!directory->Parent)
      directory->Unopenable = errno;
  }
  return directory;
}

std::unique_ptr<i_dir> posix_dir::DoOpenDir(const char16_t* name)
{
  return DirectoryAt(Locate(name, FILE_OPEN_FAILED, PosixUnit.Here("OpenDir")));
}

std::unique_ptr<i_dir> posix_dir::DoOpenDir(i_dir::iterator* entry)
{
  return DirectoryAt(Locate(entry));
}

std::unique_ptr<i_dir> posix_dir::DoOpenDir(const file_identifier* identifier)
{
  return DirectoryAt(Locate(identifier));
}

std::unique_ptr<i_dir> posix_dir::DoOpenParentDir(const char16_t*& path)
{
  const size_t separator = std::u16string_view(path).rfind(u'/');
  if (separator == String::npos)
    return Reopen();
  auto parent = OpenDir(String(path, separator + 1).c_str());
  if (parent)
    path += separator + 1;
  return parent;
}

std::unique_ptr<i_dir> posix_dir::DoReopen()
{
  return OpenDir(u".");
}

std::unique_ptr<i_dir> posix_dir::DoOpenSpecialDir(SpecialDirId id)
{
  switch (id)
  {
  case SPECIAL_DIR_SHARED_DATA:
    return RootAt("/var/lib");
  case SPECIAL_DIR_TEMPORARY:
    return RootAt("/tmp");
  case SPECIAL_DIR_LOGS:
    return RootAt("/var/log");
  case SPECIAL_DIR_USER_DATA:
  case SPECIAL_DIR_HOME:
    if (const char* home = std::getenv("HOME"); home && *home == '/')
      return RootAt(home);
    Fail(FILE_OPEN_FAILED, PosixUnit.Here("OpenSpecialDir"));
    return nullptr;
  }
  Fail(FILE_NOT_SUPPORTED, PosixUnit.Here("OpenSpecialDir"));
  return nullptr;
}

const char16_t* posix_dir::GetPath()
{
  if (PathText.empty())
    PathText = FileNameFromNative(WithSeparator(Path));
  return PathText.c_str();
}

DirRelation posix_dir::Compare(i_dir* other)
{
  const auto* ours = dynamic_cast<posix_dir*>(other);
  if (!ours || !ours->Path.starts_with(Path))
    return DIR_UNRELATED;
  if (ours->Path.size() == Path.size())
    return DIR_SAME;
  return Path.ends_with('/') || ours->Path[Path.size()] == '/' ? DIR_INSIDE : DIR_UNRELATED;
}

int posix_dir::CompareIdentifiers(const file_identifier* a, const file_identifier* b)
{
  if (IsForeign(a) || IsForeign(b))
    Fail(FILE_OPEN_FAILED, PosixUnit.Here());
  const char* first = NativeNameOf(a);
  const char* second = NativeNameOf(b);
  return first && second ? std::strcmp(first, second) : (first != nullptr) - (second != nullptr);
}
