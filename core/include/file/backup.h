// Backup and restore of one directory entry as a stream of numbered chunks. The directory makes and applies the
// payloads (see docs/formats.md); how chunks are framed, stored or sent is up to the caller's writer and reader.
//
//   const auto item = entry->GetIdentifier();
//   BackupRequest backup{{}, &writer, nullptr, 0, item.get()};
//   source->IOCTL(&backup);
//
//   RestoreRequest restore{{}, &reader, nullptr, 0, entry->GetName()};
//   destination->IOCTL(&restore);
//   return destination->TakeError();
//
// All of the caller's objects are called on the caller's thread, and none is kept once IOCTL returns.
#pragma once

#include <file/file.h>
#include <file/identifier.h>
#include <file/requests.h>

#include <memory>

/// A reader may yield any other number too. Restore skips those, but fails on a 3 that precedes the entry's creation.
enum ChunkKind : uint8_t
{
  CHUNK_DOS_ATTRIBUTES = 1,
  CHUNK_WINDOWS_STREAM = 2, ///< Restored, never written.
  CHUNK_DATA = 4,
  CHUNK_TIMES = 5,
  CHUNK_TYPE = 6, ///< With owner and mode, and the numbers of a device or the target of a link.
  CHUNK_EXTENDED_ATTRIBUTES = 7,
  CHUNK_INODE_FLAGS = 8, ///< Written, never restored.
  CHUNK_ITEM_VALUE = 10,
};

/// A piece of a chunk's payload: `size` bytes of `data`, from `offset` on.
struct raw_data
{
  /// The bytes are not initialised.
  explicit raw_data(uint64_t bytes) : data(new uint8_t[bytes]), size(bytes), capacity(bytes) {}
  virtual ~raw_data() = default;

  uint8_t* Payload() const { return data.get() + offset; }

  std::unique_ptr<uint8_t[]> data;
  uint64_t size;
  uint64_t offset = 0;
  uint64_t capacity;
};

class ChunkBufferAllocator
{
public:
  /// Never null. The payload has exactly `size` bytes; an override may leave room around it for a frame.
  virtual std::unique_ptr<raw_data> Allocate(uint64_t size) { return std::make_unique<raw_data>(size); }

protected:
  ~ChunkBufferAllocator() = default;
};

/// One open chunk, which its destruction ends.
class ChunkSink : public file_object, public ChunkBufferAllocator
{
public:
  /// Appends the payload of a buffer that came from Allocate, and may take the buffer. A failure is stored in the sink.
  virtual void Write(std::unique_ptr<raw_data>& buffer) = 0;
};

class ChunkWriter : public virtual file_object
{
public:
  /// Null on failure, which is stored in the writer. Only one chunk is open at a time.
  virtual std::unique_ptr<ChunkSink> NewChunk(uint8_t kind) = 0;
};

class ChunkReader : public file_object
{
public:
  /// Null at the end of the item. The chunk may be destroyed before all of it was read.
  ///
  /// Restore never looks at the reader's own error, so a stream that breaks off between chunks is restored as far as
  /// it goes, WITH SUCCESS. To fail the restore instead, return a chunk of data whose Read fails, or cancel.
  virtual std::unique_ptr<i_file> NextChunk(uint8_t& kind) = 0;
};

enum SecurityAnswer : uint32_t
{
  ANSWER_ABORT = 0,
  ANSWER_RETRY = 1, ///< Not supported: a safe assertion, and the restore fails.
  ANSWER_IGNORE = 2,
};

class BackupCallback
{
public:
  virtual ~BackupCallback() = default;

  /// Follows each block of file data. Backup gives the bytes SO FAR, restore the bytes OF THIS BLOCK.
  virtual void Progress(uint64_t bytes) = 0;
  /// True ends the work with FILE_CANCELLED as the reason.
  virtual bool IsCancelled() = 0;
  /// Asked at most once, when restore cannot set the owner or the mode: `error` is FILE_ASK_SECURITY_WRITING with that
  /// failure as its reason. An entry whose owner is ignored gets its mode without the set-user and set-group bits.
  virtual SecurityAnswer Ask(const Common::Error& error, const char16_t* path) = 0;
};

enum BackupFlags : uint32_t
{
  RESTORE_NO_TIMES = 0x2,
  BACKUP_NO_DATA = 0x4,
  BACKUP_DATA_ONLY = 0x8, ///< Extended attributes, inode flags and the item value are still written.
};

/// Writes one entry, without following a link or entering a directory. A failure before the extended attributes is the
/// reason of FILE_BACKUP_ITEM_FAILED, unless the entry could not even be opened. What was written stays written.
struct BackupRequest : CodedRequest<RequestCode("BKUP")>
{
  ChunkWriter* Writer = nullptr;
  BackupCallback* Callback = nullptr; ///< May be null.
  uint32_t Flags = 0;
  const file_identifier* Item = nullptr; ///< Null for the directory itself.
};

/// Builds one entry. A regular file of that name is replaced by a file, and a directory is reused for a directory;
/// anything else in the way is FILE_ALREADY_EXISTS and stays untouched. A file is always a new one, which only its
/// owner can read until its mode is applied. One that replaces another is built under a private name beside it and
/// renamed over it when complete, so the old file is never changed, under any of its names. Without a mode in the
/// stream it takes the old file's owner, where that may be given, and permissions, less the set-id bits. A directory
/// that takes no new entry fails with FILE_CREATE_FAILED.
///
/// Every failure is the reason of FILE_RESTORE_ITEM_FAILED. It removes the entry unless that is a directory; a file
/// that was in the way stays.
struct RestoreRequest : CodedRequest<RequestCode("RSTR")>
{
  ChunkReader* Reader = nullptr;
  BackupCallback* Callback = nullptr; ///< May be null, which answers ANSWER_IGNORE.
  uint32_t Flags = 0;
  /// Like any name, it may lead out of the directory, through ".." or through a link that an earlier restore made.
  /// Take only single components from an archive that you do not trust.
  const char16_t* Name = nullptr;
};
