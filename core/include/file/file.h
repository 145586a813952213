// What a file can do. The prefixes name the capabilities: i reads, o writes, s knows its size, r has random access.
// Failures are stored in the file, as <file/object.h> describes.
//
//   Common::Bytes content(file->GetSize());
//   Read(*file, content.data(), content.size());
//   if (file->Bad())
//     return file->TakeError();
#pragma once

#include <file/object.h>

class i_file : public virtual file_object
{
public:
  /// Always sets `done`, also to the bytes read before a failure. A short count without a failure is the end of data.
  virtual void Read(void* buffer, uint64_t size, uint64_t& done) = 0;
  ~i_file() override = default;
};

class o_file : public virtual file_object
{
public:
  /// Always sets `done`, also to the bytes written before a failure. A short count without a failure means no room.
  virtual void Write(const void* buffer, uint64_t size, uint64_t& done) = 0;
  /// Returns once the data has reached the disk, if there is one.
  virtual void Flush() {}
  ~o_file() override = default;
};

class sized_file : public virtual file_object
{
public:
  virtual void Rewind() = 0;
  virtual uint64_t GetSize() = 0;
  ~sized_file() override = default;
};

class raccess_file : public virtual sized_file
{
public:
  void Rewind() override;
  /// Leaves the position where it was.
  uint64_t GetSize() override;

  /// These return the new position.
  virtual uint64_t Seek(uint64_t position) = 0;
  virtual uint64_t Skip(int64_t delta) = 0;
  virtual uint64_t SeekEnd(int64_t offset) = 0;

  /// Range locks keep other processes out, not other threads, and closing any descriptor of the file drops them all.
  /// Length 0 reaches to the end of the file and beyond. On a file that was opened with its whole-file lock, locking
  /// and unlocking do nothing.
  virtual void Unlock(uint64_t offset, uint64_t length);
};

class si_file : public i_file, public virtual sized_file
{};

class ri_file : public si_file, public virtual raccess_file
{
public:
  virtual void LockShared(uint64_t offset, uint64_t length, bool wait);
};

class ro_file : public o_file, public virtual raccess_file
{
public:
  /// Cuts the file, or extends it with zeros. The position stays.
  virtual void Truncate(uint64_t size) = 0;
  virtual void LockExclusive(uint64_t offset, uint64_t length, bool wait);
};

class rio_file : public ri_file, public ro_file
{};

/// Reads exactly `size` bytes in one call, or stores FILE_UNEXPECTED_END in the file.
void Read(i_file& file, void* buffer, uint64_t size);

/// Writes exactly `size` bytes in one call, or stores FILE_DISK_FULL in the file.
void Write(o_file& file, const void* buffer, uint64_t size);
