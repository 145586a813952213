#include "posix_iterator.h"

#include "posix_support.h"

#include <new>

#include <fcntl.h>

namespace
{

template <typename Iterator, typename... Arguments>
std::unique_ptr<i_dir::iterator> MakeOrNull(Arguments&&... arguments)
try
{
  return std::make_unique<Iterator>(std::forward<Arguments>(arguments)...);
}
catch (const std::bad_alloc&)
{
  return nullptr;
}

bool IsDotOrDotDot(std::string_view name)
{
  return name == "." || name == "..";
}

} // namespace

posix_dir::iterator::iterator(const std::string& path, DirStream stream)
  : DirectoryPath(WithSeparator(path)), Stream(std::move(stream))
{
  Next();
}

bool posix_dir::iterator::Next()
{
  if (Bad())
    return false;
  ForgetEntry();

  // Only errno tells a failure from the end.
  errno = 0;
  do
    Entry = readdir(Stream.get());
  while (Entry && IsDotOrDotDot(Entry->d_name));
  if (!Entry)
    SetError(MakePosixFileError(FILE_UNEXPECTED_END, DirectoryPath.c_str(), nullptr, PosixUnit.Here()));
  return !Bad();
}

uint32_t posix_dir::iterator::GetType()
{
  if (!Bad() && Entry && !HasStat())
  {
    if (const auto listed = TypeOfMode(DTTOIF(Entry->d_type)))
      return *listed;
  }
  return stat_iterator::GetType();
}

bool posix_dir::iterator::StatFile()
{
  if (!Entry)
    FailIfGood(FILE_READ_FAILED, PosixUnit.Here());
  // Through the open directory, the kernel need not walk the whole path for each value.
  return !Bad() && DoStat(dirfd(Stream.get()), DirectoryPath, Entry->d_name);
}

void posix_dir::iterator::AcquireAllocatedSize()
{
  if (!Entry)
    FailIfGood(FILE_READ_FAILED, PosixUnit.Here());
  stat_iterator::AcquireAllocatedSize();
}

posix_dir::self_iterator::self_iterator(std::string path) : Path(std::move(path))
{
  DoStat(AT_FDCWD, "", Path.c_str());
}

bool posix_dir::self_iterator::Next()
{
  FailIfGood(FILE_NOT_SUPPORTED, PosixUnit.Here());
  return false;
}

const char* posix_dir::self_iterator::GetNativeName()
{
  return Path.ends_with('/') ? "/" : Path.c_str() + Path.rfind('/') + 1;
}

bool posix_dir::self_iterator::StatFile()
{
  if (!HasStat())
    FailIfGood(FILE_NOT_SUPPORTED, PosixUnit.Here());
  return !Bad();
}

std::unique_ptr<i_dir::iterator> posix_dir::NewIterator(const std::string& path, DirStream stream)
{
  return MakeOrNull<iterator>(path, std::move(stream));
}

std::unique_ptr<i_dir::iterator> posix_dir::NewSelfIterator(const std::string& path)
{
  return MakeOrNull<self_iterator>(path);
}

std::unique_ptr<i_dir::iterator> posix_dir::GetIterator()
{
  DirStream stream(opendir(Path.c_str()));
  if (!stream)
  {
    SetError(MakePosixFileError(FILE_OPEN_FAILED, Path.c_str(), nullptr, PosixUnit.Here()));
    return nullptr;
  }
  auto listing = NewIterator(Path, std::move(stream));
  SetError(listing ? Common::ErrorSuccess : Common::Error(FILE_OUT_OF_MEMORY, PosixUnit.Here()));
  return listing;
}

std::unique_ptr<i_dir::iterator> posix_dir::GetIterator(const char16_t* name)
{
  const std::string path = MakeChildPath(name, FILE_OPEN_FAILED, PosixUnit.Here());
  return path.empty() ? nullptr : StandOn(path, PosixUnit.Here());
}

std::unique_ptr<i_dir::iterator> posix_dir::GetIterator(const file_identifier* identifier)
{
  if (const char* name = NativeNameOf(identifier))
    return StandOn(WithSeparator(Path) + name, PosixUnit.Here());
  Fail(FILE_OPEN_FAILED, PosixUnit.Here());
  return nullptr;
}

std::unique_ptr<i_dir::iterator> posix_dir::GetSelfIterator()
{
  return StandOn(Path, PosixUnit.Here());
}

std::unique_ptr<i_dir::iterator> posix_dir::StandOn(const std::string& path, Common::ErrorLocation location)
{
  auto entry = NewSelfIterator(path);
  SetError(entry ? entry->TakeError() : Common::Error(FILE_OUT_OF_MEMORY, location));
  return Bad() ? nullptr : std::move(entry);
}
