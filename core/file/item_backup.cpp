/*
 * Writes one directory entry as a series of chunks: DOS attributes, data, times and type, in that
 * order. The outer CommonBackupFile finds the entry and opens its data; the inner one emits the
 * chunks and stops at the first failure. Each chunk passes through WriteChunk, which opens a sink
 * and lets a function fill it, and each buffer through WriteBuffer. Errors travel back as return
 * values, and the outer function wraps those of the inner one with the path and name.
 */
#include "item_backup.h"

#include <common/bytes.h>
#include <common/error_kind.h>

using Common::Error;

namespace
{

constexpr Common::ErrorKind<char16_t, const char16_t*, const char16_t*> PathNameErrorRecord{"path,name,$module"};

Error BackupPlainStream(i_file& source, ChunkSink& sink, BackupCallback* callback)
{
  uint64_t position = 0;
  while (!IsCancelled(callback))
  {
    auto buffer = sink.Allocate(DataBlockSize);
    uint64_t done = 0;
    source.Read(buffer->Payload(), buffer->size, done);
    // A read of no bytes marks the end of the data. TakeError then has nothing to report, while
    // after a failed read it hands over the failure.
    if (source.Bad() || done == 0)
      return source.TakeError();
    // A read may fill less than the whole block, and only the filled part may reach the sink.
    buffer->size = done;

    // A cancel that came during the read still keeps this block out of the chunk.
    if (IsCancelled(callback))
      break;
    if (Error error = WriteBuffer(sink, std::move(buffer)); error.Failed())
      return error;
    position += done;
    if (callback)
      callback->Progress(position);
  }
  return {FILE_CANCELLED, BackupUnit.Here()};
}

uint32_t DosAttributesOf(i_dir::iterator& entry)
{
  if (const uint32_t attributes = entry.GetDOSAttributes(); attributes != VALUE_NOT_AVAILABLE)
    return attributes;
  // The signed comparison treats types with the top bit set as negative numbers, not as huge ones
  // above ENTRY_DIRECTORY.
  return static_cast<int32_t>(entry.GetType()) >= int32_t{ENTRY_DIRECTORY} ? DosDirectoryAttribute : 0;
}

Error BackupTimes(ChunkWriter& writer, i_dir::iterator& entry)
{
  const int64_t modification = entry.GetModificationTime();
  const int64_t creation = entry.GetCreationTime();
  // One known time is enough for the chunk; the other then goes out as 0.
  if (modification == 0 && creation == 0)
    return {};
  return WriteChunk(writer, CHUNK_TIMES, Common::Pack(modification, creation));
}

/// What follows the head of CHUNK_TYPE.
Common::Bytes TypeDetailsOf(i_dir::iterator& entry, uint32_t type)
{
  Common::ByteWriter details;
  if (type == ENTRY_CHARACTER_DEVICE || type == ENTRY_BLOCK_DEVICE)
    details.Write<uint32_t>(entry.GetMajor()).Write<uint32_t>(entry.GetMinor());
  if (type == ENTRY_SYMLINK)
  {
    const char16_t* text = entry.GetLinkTarget();
    const std::u16string_view target = text ? text : u"";
    // For the target "ab" this gives 2 bytes of length, 4 of text and 2 of NUL. CreateByType finds
    // the end by the NUL, not by the length.
    details.Write<uint16_t>(target.size()).WriteUtf16(target).Write<char16_t>(0);
  }
  return details.Take();
}

Error BackupType(ChunkWriter& writer, i_dir::iterator& entry)
{
  const uint32_t type = entry.GetType();
  const uint32_t mode = entry.GetUnixMode();
  // Devices and links need the chunk even without a mode, since it carries their numbers or
  // target. The range test depends on the order of the ENTRY_ constants.
  const bool special = type >= ENTRY_CHARACTER_DEVICE && type <= ENTRY_SYMLINK;
  if (!special && mode == VALUE_NOT_AVAILABLE)
    return {};

  const Common::Bytes details = TypeDetailsOf(entry, type);
  // The size counts the head too, so a link to "ab" gives TypeChunkHeadSize + 8.
  const uint32_t size = TypeChunkHeadSize + details.size();
  Common::ByteWriter payload;
  payload.WriteBytes(Common::Pack(size, type, entry.GetUid(), entry.GetGid(), mode)).WriteBytes(details);
  return WriteChunk(writer, CHUNK_TYPE, payload.View());
}

Error CommonBackupFile(ri_file* data, i_dir::iterator& entry, const BackupRequest& request)
{
  if (!request.Writer)
    return {FILE_WRITE_FAILED, BackupUnit.Here()};
  ChunkWriter& writer = *request.Writer;
  const bool described = !(request.Flags & BACKUP_DATA_ONLY);
  const uint32_t attributes = DosAttributesOf(entry);
  const auto copyData = [&](ChunkSink& sink) { return BackupPlainStream(*data, sink, request.Callback); };

  Error error;
  if (described)
    error = WriteChunk(writer, CHUNK_DOS_ATTRIBUTES, Common::Pack(attributes));
  if (!error.Failed() && data)
    error = WriteChunk(writer, CHUNK_DATA, copyData);
  if (!error.Failed() && described && !(attributes & DosDirectoryAttribute))
    error = BackupTimes(writer, entry);
  if (!error.Failed() && described)
    error = BackupType(writer, entry);
  return error;
}

} // namespace

Error CommonBackupFile(i_dir& directory, const BackupRequest& request, BackupItem& item)
{
  item.Entry = request.Item ? directory.GetIterator(request.Item) : directory.GetSelfIterator();
  if (!item.Entry)
    return directory.TakeError();

  const uint32_t type = item.Entry->GetType();
  // Without request.Item the entry is the directory itself, which has no data to open. Where Data
  // stays null, the inner function leaves out the data chunk.
  if (request.Item && (type == ENTRY_FILE || type == EntryWithData) && !(request.Flags & BACKUP_NO_DATA))
  {
    item.Data = directory.OpenI(item.Entry.get(), true);
    if (!item.Data)
      return directory.TakeError();
  }

  const Error reason = CommonBackupFile(item.Data.get(), *item.Entry, request);
  if (!reason.Failed())
    return {};
  const char16_t* name = item.Entry->GetName();
  return PathNameErrorRecord.Make(FILE_BACKUP_ITEM_FAILED, directory.GetPath(), name, BackupUnit.Here())
    .AttachReason(reason);
}

Error WriteChunk(ChunkWriter& writer, ChunkKind kind, const std::function<Error(ChunkSink&)>& fill)
{
  if (const auto sink = writer.NewChunk(kind))
    return fill(*sink);
  // A writer that gives no reason must not make a missing chunk pass for success.
  writer.FailIfGood(FILE_WRITE_FAILED, BackupUnit.Here());
  return writer.TakeError();
}

Error WriteChunk(ChunkWriter& writer, ChunkKind kind, Common::ByteView payload)
{
  // The view is captured without its bytes, which works because the function runs before
  // WriteChunk returns.
  return WriteChunk(writer, kind, [payload](ChunkSink& sink) {
    auto buffer = sink.Allocate(payload.size());
    std::copy(payload.begin(), payload.end(), buffer->Payload());
    return WriteBuffer(sink, std::move(buffer));
  });
}

Error WriteBuffer(ChunkSink& sink, std::unique_ptr<raw_data> buffer)
{
  sink.Write(buffer);
  return sink.TakeError();
}
