/*
 * Answers questions about a directory entry from one stat record. DoStat fills the shared Stat and
 * notes in Current where the entry was found; the getters ask StatFile first and give a neutral
 * value when it fails. Names and link targets are converted only on demand and kept, until
 * ForgetEntry clears them along with Current.
 */
#include "posix_iterator.h"
#include "posix_support.h"

#include <file/native_name.h>

#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace
{

/// Unsigned, because a file system may hold seconds that do not fit.
int64_t ToMilliseconds(const timespec& time)
{
  // One second before the epoch plus 500,000,000 ns wraps to 2^64 - 1000 + 500, which converts
  // back to -500.
  return static_cast<uint64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1'000'000;
}

} // namespace

bool posix_dir::stat_iterator::DoStat(int directory, std::string_view prefix, const char* name, const char* shown)
{
  // Without following links, a symbolic link is described itself, which GetLinkTarget relies on.
  Current.StatValid = fstatat(directory, name, &Stat, AT_SYMLINK_NOFOLLOW) == 0;
  if (!Current.StatValid)
  {
    // Building the path may allocate and change errno, so it is put back before the error is made.
    const int errorNumber = errno;
    const std::string path = shown ? shown : std::string(prefix) + name;
    errno = errorNumber;
    SetError(MakePosixFileError(FILE_READ_FAILED, path.c_str(), nullptr, PosixUnit.Here()));
    return false;
  }
  // GetLinkTarget reads through this descriptor later, so it must still be open then.
  Current.Directory = directory;
  Current.NameInDirectory = name;
  Current.LinkRead = false;
  return true;
}

void posix_dir::stat_iterator::ForgetEntry()
{
  Current = {};
  Name.clear();
  LinkTarget.clear();
}

std::optional<EntryType> posix_dir::stat_iterator::TypeOfMode(mode_t mode)
{
  // The mask drops the permissions: 0100644 becomes 0100000, which is S_IFREG and gives
  // ENTRY_FILE.
  for (const EntryKind& kind : ENTRY_KINDS)
  {
    if (kind.ModeBits == (mode & S_IFMT))
      return kind.Type;
  }
  return std::nullopt;
}

std::unique_ptr<file_identifier> posix_dir::stat_iterator::GetIdentifier()
{
  const char* native = GetNativeName();
  // The extra byte takes in the terminating NUL.
  return native ? std::make_unique<the_identifier>(GetName(), native, std::strlen(native) + 1) : nullptr;
}

const char16_t* posix_dir::stat_iterator::GetName()
{
  if (const char* native = GetNativeName(); native && Name.empty())
    Name = FileNameFromNative(native);
  return Name.c_str();
}

bool posix_dir::stat_iterator::IsHidden()
{
  const char* native = GetNativeName();
  // An entry that failed or has no name counts as hidden.
  return Bad() || !native || *native == '.';
}

const char16_t* posix_dir::stat_iterator::GetLinkTarget()
{
  if (!StatFile() || !S_ISLNK(Stat.st_mode))
    return nullptr;
  if (std::exchange(Current.LinkRead, true))
    return LinkTarget.c_str();

  char native[PATH_MAX - 1];
  // readlinkat writes no NUL, so the length must go along with the buffer.
  const ssize_t length = readlinkat(Current.Directory, Current.NameInDirectory, native, sizeof(native));
  if (length <= 0)
    return nullptr;
  // An earlier answer stays valid unless the link has changed.
  if (String target = FileNameFromNative({native, static_cast<size_t>(length)}); target != LinkTarget)
    LinkTarget = std::move(target);
  return LinkTarget.c_str();
}

void posix_dir::stat_iterator::AcquireAllocatedSize()
{
  // Eight blocks give 4096 bytes; a sparse file can have less than GetSize tells.
  if (!Current.AllocatedSize && StatFile())
    Current.AllocatedSize = static_cast<uint64_t>(Stat.st_blocks) * SECTOR_SIZE;
}

uint64_t posix_dir::stat_iterator::GetAllocatedSize()
{
  AcquireAllocatedSize();
  return Bad() ? 0 : *Current.AllocatedSize;
}

uint64_t posix_dir::stat_iterator::GetSize()
{
  return StatFile() ? Stat.st_size : 0;
}

uint32_t posix_dir::stat_iterator::GetType()
{
  // A mode of unknown type also passes for a regular file.
  return StatFile() ? TypeOfMode(Stat.st_mode).value_or(ENTRY_FILE) : ENTRY_FILE;
}

int64_t posix_dir::stat_iterator::GetModificationTime()
{
  return StatFile() ? ToMilliseconds(Stat.st_mtim) : 0;
}

int64_t posix_dir::stat_iterator::GetChangeTime()
{
  return StatFile() ? ToMilliseconds(Stat.st_ctim) : 0;
}

int64_t posix_dir::stat_iterator::GetAccessTime()
{
  return StatFile() ? ToMilliseconds(Stat.st_atim) : 0;
}

uint32_t posix_dir::stat_iterator::GetUnixMode()
{
  // Includes the file type bits, not just the permissions.
  return StatFile() ? Stat.st_mode : VALUE_NOT_AVAILABLE;
}

uint32_t posix_dir::stat_iterator::GetUid()
{
  return StatFile() ? Stat.st_uid : VALUE_NOT_AVAILABLE;
}

uint32_t posix_dir::stat_iterator::GetGid()
{
  return StatFile() ? Stat.st_gid : VALUE_NOT_AVAILABLE;
}

uint32_t posix_dir::stat_iterator::GetLinkCount()
{
  return StatFile() ? Stat.st_nlink : 1;
}

uint32_t posix_dir::stat_iterator::GetMajor()
{
  // st_rdev is the device that a node stands for, not the one that holds the entry.
  return StatFile() ? major(Stat.st_rdev) : 0;
}

uint32_t posix_dir::stat_iterator::GetMinor()
{
  return StatFile() ? minor(Stat.st_rdev) : 0;
}

uint64_t posix_dir::stat_iterator::GetInode()
{
  return StatFile() ? Stat.st_ino : 0;
}
