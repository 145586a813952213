#include "posix_file.h"

#include "posix_support.h"

#include <unistd.h>

namespace
{

/// Repeats read or write until all bytes are moved or no more will. Returns false when a call failed.
template <typename Byte, typename Call>
bool Transfer(Call call, int descriptor, Byte* buffer, uint64_t size, uint64_t& done)
{
  while (done < size)
  {
    const ssize_t count = call(descriptor, buffer + done, size - done);
    if (count <= 0)
      return count == 0;
    PosixUnit.Assert(static_cast<uint64_t>(count) <= size - done, "rr <= Size");
    done += count;
  }
  return true;
}

} // namespace

void posix_base_file::Read(void* buffer, uint64_t size, uint64_t& done)
{
  done = 0;
  if (!Bad() && !Transfer(read, Descriptor, static_cast<uint8_t*>(buffer), size, done))
    SetError(MakePosixFileError(FILE_READ_FAILED, nullptr, nullptr, PosixUnit.Here()));
}

void posix_base_file::Write(const void* buffer, uint64_t size, uint64_t& done)
{
  done = 0;
  if (Bad() || Transfer(write, Descriptor, static_cast<const uint8_t*>(buffer), size, done))
    return;
  // The short count alone tells that there is no room.
  if (errno != EFBIG && errno != ENOSPC)
    SetError(MakePosixFileError(FILE_WRITE_FAILED, nullptr, nullptr, PosixUnit.Here()));
}

void posix_base_file::Flush()
{
  if (!Bad() && fsync(Descriptor) != 0)
    SetError(MakePosixFileError(FILE_WRITE_FAILED, nullptr, nullptr, PosixUnit.Here()));
}

void posix_base_file::Truncate(uint64_t size)
{
  if (!Bad() && ftruncate(Descriptor, size) != 0)
    SetError(MakePosixFileError(FILE_WRITE_FAILED, nullptr, nullptr, PosixUnit.Here()));
}

uint64_t posix_base_file::Seek(uint64_t position)
{
  return FinishSeek(lseek(Descriptor, position, SEEK_SET));
}

uint64_t posix_base_file::Skip(int64_t delta)
{
  return FinishSeek(lseek(Descriptor, delta, SEEK_CUR));
}

uint64_t posix_base_file::SeekEnd(int64_t offset)
{
  const int64_t position = lseek(Descriptor, offset, SEEK_END);
  if (position != -1 || errno != EBADF)
    return FinishSeek(position);

  // Some file systems cannot seek from the end, although they know the size.
  struct stat status = {};
  if (fstat(Descriptor, &status) == 0)
    return Seek(static_cast<uint64_t>(status.st_size) + offset);
  SetError(MakePosixFileError(FILE_SEEK_FAILED, nullptr, nullptr, PosixUnit.Here()));
  return 0;
}

uint64_t posix_base_file::FinishSeek(int64_t position)
{
  if (position != -1)
    return position;
  SetError(MakePosixFileError(FILE_SEEK_FAILED, nullptr, nullptr, PosixUnit.Here("Seek")));
  return 0;
}

void posix_file::LockShared(uint64_t offset, uint64_t length, bool wait)
{
  LockRange(F_RDLCK, wait, offset, length);
}

void posix_file::LockExclusive(uint64_t offset, uint64_t length, bool wait)
{
  LockRange(F_WRLCK, wait, offset, length);
}

void posix_file::Unlock(uint64_t offset, uint64_t length)
{
  LockRange(F_UNLCK, false, offset, length);
}

void posix_file::LockRange(short type, bool wait, uint64_t offset, uint64_t length)
{
  // A process has one lock on each byte, so a range would cut into its whole-file lock.
  if (!Bad() && NoLock)
    SetError(DoLockFileHandle(GetDescriptor(), type, wait, offset, length));
}

Common::Error DoLockFileHandle(int descriptor, short type, bool wait, uint64_t offset, uint64_t length,
                               LockHolder holder)
{
  struct flock range = {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = offset;
  range.l_len = length;
  int result = -1;
  if (holder == LockHolder::OpenFile)
    result = LinuxExRangeLock(descriptor, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range);
  // A system without locks of open files has only those of the process.
  if (holder == LockHolder::Process || (result != 0 && errno == EINVAL))
    result = LinuxExRangeLock(descriptor, wait ? F_SETLKW : F_SETLK, &range);
  if (result != 0)
    return MakePosixFileError(FILE_LOCK_FAILED, nullptr, nullptr, PosixUnit.Here());
  return {};
}
