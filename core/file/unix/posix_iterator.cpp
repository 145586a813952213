/*
 * Lists a directory and looks at single entries. A listing steps with readdir and stats the
 * current name through the descriptor of its stream, while a self_iterator does its one stat in
 * the constructor and later only repeats what that found. On the directory's side, StandOn and the
 * listing GetIterator store their outcome as the directory's error, so a success also replaces an
 * older failure.
 */
#include "posix_iterator.h"

#include "posix_support.h"

#include <new>

#include <fcntl.h>

namespace
{

// The handler covers the allocation and the constructor alike, so a string copy that runs out of
// memory gives null too. Other exceptions pass through.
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
  // A new iterator already stands on its first entry, so a caller reads before it calls Next. For
  // an empty folder it starts out with the error of the end.
  Next();
}

bool posix_dir::iterator::Next()
{
  if (Bad())
    return false;
  // The findings point at the old entry's name, which lies in a dirent that the next readdir may
  // overwrite.
  ForgetEntry();

  // Only errno tells a failure from the end.
  errno = 0;
  do
    Entry = readdir(Stream.get());
  while (Entry && IsDotOrDotDot(Entry->d_name));
  // At the end errno is still 0, which maps to no other message, so the error is
  // FILE_UNEXPECTED_END with number 0. A failed read such as EIO has the same code but carries its
  // own number.
  if (!Entry)
    SetError(MakePosixFileError(FILE_UNEXPECTED_END, DirectoryPath.c_str(), nullptr, PosixUnit.Here()));
  return !Bad();
}

uint32_t posix_dir::iterator::GetType()
{
  if (!Bad() && Entry && !HasStat())
  {
    // A file system may leave d_type as DT_UNKNOWN; that has no kind bits, so the stat below
    // decides.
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

posix_dir::self_iterator::self_iterator(const std::string& path) : self_iterator(EntryPlace{.Name = path, .Path = path})
{}

posix_dir::self_iterator::self_iterator(const EntryPlace& place) : NameInFolder(place.Name), Path(place.Path)
{
  if (place.Unreachable != 0)
  {
    // MakePosixFileError takes its number from errno, so the one saved in the place is put back:
    // ENOENT then reads as FILE_NOT_FOUND.
    errno = place.Unreachable;
    SetError(MakePosixFileError(FILE_READ_FAILED, Path.c_str(), nullptr, PosixUnit.Here("DoStat")));
  }
  else if (DoStat(place.Folder, "", NameInFolder.c_str(), Path.c_str()) && S_ISLNK(GetSeenStat()->st_mode))
    GetLinkTarget();
}

bool posix_dir::self_iterator::Next()
{
  FailIfGood(FILE_NOT_SUPPORTED, PosixUnit.Here());
  return false;
}

const char* posix_dir::self_iterator::GetNativeName()
{
  // "/a/b" gives "b". Without a slash, rfind returns npos, and adding 1 wraps to 0, which gives
  // the whole path.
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
  // The descriptor of the folder only names it; a listing needs one of its own.
  const int folder = Reach();
  Common::Descriptor listed(folder < 0 ? -1 : openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DirStream stream(listed ? fdopendir(listed.Get()) : nullptr);
  if (!stream)
  {
    SetError(MakePosixFileError(FILE_OPEN_FAILED, Path.c_str(), nullptr, PosixUnit.Here()));
    return nullptr;
  }
  // The stream owns the descriptor from here on and closes it; keeping it here as well would close
  // it twice. After a failed fdopendir it is still ours, and closes on return.
  listed.Release();
  auto listing = NewIterator(Path, std::move(stream));
  // Only a lack of memory counts here. An error from reading the first entry stays in the listing,
  // which is returned all the same.
  SetError(listing ? Common::ErrorSuccess : Common::Error(FILE_OUT_OF_MEMORY, PosixUnit.Here()));
  return listing;
}

std::unique_ptr<i_dir::iterator> posix_dir::GetIterator(const char16_t* name)
{
  const auto place = Locate(name, FILE_OPEN_FAILED, PosixUnit.Here());
  return place ? StandOn(*place, PosixUnit.Here()) : nullptr;
}

std::unique_ptr<i_dir::iterator> posix_dir::GetIterator(const file_identifier* identifier)
{
  if (const char* name = NativeNameOf(identifier))
  {
    const auto place = LocateNative(name);
    return StandOn(*place, PosixUnit.Here());
  }
  Fail(FILE_OPEN_FAILED, PosixUnit.Here());
  return nullptr;
}

std::unique_ptr<i_dir::iterator> posix_dir::GetSelfIterator()
{
  EntryPlace place = *LocateNative("");
  // An empty name can stand for the folder only relative to its own descriptor; from AT_FDCWD the
  // full path has to lead there.
  if (place.Folder == AT_FDCWD)
    place.Name = Path;
  place.Path = Path;
  return StandOn(place, PosixUnit.Here());
}

std::unique_ptr<i_dir::iterator> posix_dir::StandOn(const EntryPlace& place, Common::ErrorLocation location)
{
  auto entry = MakeOrNull<self_iterator>(place);
  // Unlike a listing, an entry that could not be looked at is dropped, and its error moves to the
  // directory.
  SetError(entry ? entry->TakeError() : Common::Error(FILE_OUT_OF_MEMORY, location));
  return Bad() ? nullptr : std::move(entry);
}
