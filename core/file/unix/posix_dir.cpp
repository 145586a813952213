// Paths, and the way from one directory to another.
#include "posix_dir.h"

#include "posix_iterator.h"
#include "posix_support.h"

#include <common/environment.h>
#include <file/native_name.h>

#include <climits>
#include <cstdlib>
#include <cstring>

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

std::unique_ptr<i_dir> DirectoryAt(std::string path)
{
  return path.empty() ? nullptr : std::make_unique<posix_dir>(std::move(path));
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

posix_dir::posix_dir(std::string path, std::shared_ptr<NotificationEntry> notification)
  : Path(std::move(path)), Notification(std::move(notification))
{}

posix_dir::~posix_dir()
{
  if (Notification)
    EnableNotification(nullptr);
}

std::string posix_dir::MakeChildPath(const char16_t* name, Common::CodedMessage failure, Common::ErrorLocation location)
{
  if (const auto native = ConvertName(name))
    return MakeNativeChildPath(native->c_str());
  Fail(failure, location);
  return {};
}

std::string posix_dir::MakeChildPath(i_dir::iterator* entry)
{
  auto* ours = dynamic_cast<stat_iterator*>(entry);
  return MakeNativeChildPath(ours && !ours->Bad() ? ours->GetNativeName() : nullptr);
}

std::string posix_dir::MakeChildPath(const file_identifier* identifier)
{
  return MakeNativeChildPath(NativeNameOf(identifier));
}

std::string posix_dir::MakeNativeChildPath(const char* name)
{
  if (!name)
  {
    Fail(FILE_OPEN_FAILED, PosixUnit.Here("GetPath"));
    return {};
  }
  std::string path = Path;
  Common::NormalizePath(path, name);
  ClearError();
  return path;
}

std::unique_ptr<i_dir> posix_dir::DoOpenDir(const char16_t* name)
{
  return DirectoryAt(MakeChildPath(name, FILE_OPEN_FAILED, PosixUnit.Here("OpenDir")));
}

std::unique_ptr<i_dir> posix_dir::DoOpenDir(i_dir::iterator* entry)
{
  return DirectoryAt(MakeChildPath(entry));
}

std::unique_ptr<i_dir> posix_dir::DoOpenDir(const file_identifier* identifier)
{
  return DirectoryAt(MakeChildPath(identifier));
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
    return DirectoryAt("/var/lib");
  case SPECIAL_DIR_TEMPORARY:
    return DirectoryAt("/tmp");
  case SPECIAL_DIR_LOGS:
    return DirectoryAt("/var/log");
  case SPECIAL_DIR_USER_DATA:
  case SPECIAL_DIR_HOME:
    if (const char* home = std::getenv("HOME"); home && *home == '/')
      return DirectoryAt(home);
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
