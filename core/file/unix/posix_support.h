// What the POSIX files, directories and iterators share.
#pragma once

#include <common/owned.h>
#include <file/dir.h>

#include <array>
#include <string>

#include <sys/stat.h>
#include <sys/time.h>

inline constexpr Common::SourceUnit PosixUnit{"core/file/unix/posixsp"};

inline constexpr uint32_t DefaultFileMode = 0644;

/// Before a file is first opened for writing: a write beyond the limit on file sizes is then merely short, and does
/// not kill the host.
void IgnoreFileSizeSignal();

/// The unit of st_blocks and of device addresses.
inline constexpr uint32_t SECTOR_SIZE = 512;

struct EntryKind
{
  EntryType Type;
  mode_t ModeBits;
};

inline constexpr EntryKind ENTRY_KINDS[] = {
  {ENTRY_FILE, S_IFREG},    {ENTRY_CHARACTER_DEVICE, S_IFCHR}, {ENTRY_BLOCK_DEVICE, S_IFBLK}, {ENTRY_FIFO, S_IFIFO},
  {ENTRY_SOCKET, S_IFSOCK}, {ENTRY_SYMLINK, S_IFLNK},          {ENTRY_DIRECTORY, S_IFDIR},
};

/// The mode bits of an entry type, or 0 for no type.
constexpr mode_t ModeBitsOf(uint32_t type)
{
  for (const EntryKind& kind : ENTRY_KINDS)
  {
    if (kind.Type == type)
      return kind.ModeBits;
  }
  return 0;
}

/// Rounds the seconds down, since the system refuses negative microseconds.
constexpr timeval ToTimeval(int64_t milliseconds)
{
  const int64_t fraction = milliseconds % 1000;
  return fraction < 0 ? timeval{milliseconds / 1000 - 1, (fraction + 1000) * 1000}
                      : timeval{milliseconds / 1000, fraction * 1000};
}

/// The times of a request, as utimes takes them.
template <typename Request>
constexpr std::array<timeval, 2> TimesOf(const Request& request)
{
  return {ToTimeval(request.AccessTime), ToTimeval(request.ModificationTime)};
}

// A change made by name looks at the name once to check it and again to change it, and a link put there meanwhile
// would be followed. These work on a descriptor of the entry itself instead, so the check and the change concern one
// inode whatever happens to the name.

/// Puts the entries of the folder at `path` on the disk.
Common::Error SyncFolder(const std::string& path, Common::ErrorLocation location);
/// The same for the folder that `folder` has open; `path` is named in errors. A descriptor that only names the folder
/// (O_PATH) cannot flush it, so it is replaced, under the same number, by one that reads the folder where that may be,
/// ready for the next flush.
Common::Error SyncFolder(int folder, const std::string& path, Common::ErrorLocation location);

/// The entry `name` in `folder` (AT_FDCWD for a path) itself, even when it is a symbolic link. Opening it neither
/// blocks nor has any effect on it. -1 with errno on failure.
int OpenEntry(int folder, const char* name);

/// Return 0, or -1 with errno. They work on the inode of `entry`, which may come from OpenEntry.
int ChangeEntryMode(int entry, mode_t mode);
int ChangeEntryTimes(int entry, const std::array<timeval, 2>& times);
