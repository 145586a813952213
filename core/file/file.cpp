/*
 * Holds fallbacks that report FILE_NOT_SUPPORTED for controls and locks, positioning helpers built
 * on Seek, and Read and Write wrappers that turn a short transfer into an error.
 */
#include <file/file.h>

namespace
{

constexpr Common::SourceUnit ObjectUnit{"core/common/file_object"};
constexpr Common::SourceUnit Unit{"core/include/file/file"};

} // namespace

void file_object::IOCTL(ioctl_request*)
{
  FailIfGood(FILE_NOT_SUPPORTED, ObjectUnit.At(28));
}

void raccess_file::Rewind()
{
  Seek(0);
}

uint64_t raccess_file::GetSize()
{
  // Measuring moves the file position to the end and back, so nothing else may use the position
  // meanwhile.
  const uint64_t position = Skip(0);
  const uint64_t size = SeekEnd(0);
  Seek(position);
  return size;
}

void raccess_file::Unlock(uint64_t, uint64_t)
{
  FailIfGood(FILE_NOT_SUPPORTED, Unit.At(79));
}

void ri_file::LockShared(uint64_t, uint64_t, bool)
{
  FailIfGood(FILE_NOT_SUPPORTED, Unit.At(94));
}

void ro_file::LockExclusive(uint64_t, uint64_t, bool)
{
  FailIfGood(FILE_NOT_SUPPORTED, Unit.At(105));
}

void Read(i_file& file, void* buffer, uint64_t size)
{
  uint64_t done = 0;
  file.Read(buffer, size, done);
  // Getting 10 of 16 bytes, for example, counts as a failure, so callers need not compare counts
  // themselves.
  if (done < size)
    file.FailIfGood(FILE_UNEXPECTED_END, Unit.At(27));
}

void Write(o_file& file, const void* buffer, uint64_t size)
{
  uint64_t done = 0;
  file.Write(buffer, size, done);
  if (done < size)
    file.FailIfGood(FILE_DISK_FULL, Unit.At(41));
}
