// The two forms in which file data comes: plain bytes, and the records of a Windows backup stream.
#include "restore_processor.h"

#include <common/bytes.h>

using Common::ByteReader;
using Common::Error;

namespace
{

using Block = std::array<uint8_t, DataBlockSize>;

/// Writes a block that was just read, unless the restore was cancelled meanwhile.
Error WriteBlock(ro_file& target, Common::ByteView block, BackupCallback* callback, Common::ErrorLocation location)
{
  if (IsCancelled(callback))
    return {FILE_CANCELLED, location};
  Write(target, block.data(), block.size());
  if (!target.Bad() && callback)
    callback->Progress(block.size());
  return target.TakeError();
}

// Rebuilds a file from the records of one stream. RestoreWindowsStream calls ReadHeader and
// ApplyRecord in turn for the records, then Finish once. Position and End differ after an empty
// block that lies beyond the last byte written.
class WindowsStream
{
public:
  WindowsStream(i_file& source, ro_file& target, BackupCallback* callback)
    : Source(source), Target(target), Callback(callback)
  {}

  /// Nothing at the end of the stream, or when the source has failed.
  std::optional<WindowsStreamHeader> ReadHeader()
  {
    const Common::Bytes head = ReadRecordHead(Source, HeaderSize, Here());
    if (head.empty())
      return std::nullopt;
    ByteReader reader(head);
    // Braces evaluate their elements from left to right, which these reads depend on. The fields
    // take 20 bytes in the stream, while padding can make the struct larger, so it is not read in
    // one piece.
    return {{reader.Read<uint32_t>(), reader.Read<uint32_t>(), reader.Read<int64_t>(), reader.Read<uint32_t>()}};
  }

  Error ApplyRecord(const WindowsStreamHeader& header)
  {
    // Rejects a negative size and a sum that would overflow, so the addition below stays in range.
    if (!FitsAfter(header.NameSize, header.Size))
      return {FILE_DATA_CORRUPT, Here()};
    // Name and content are still read, because the next header begins right after them.
    if (header.NameSize != 0 || (header.Id != DataStream && header.Id != SparseBlock))
      return Consume(header.NameSize + header.Size, [](Common::ByteView) { return Error(); });
    // Place refuses offset 0 once End has grown, so unnamed data cannot follow a block that moved
    // it.
    if (header.Id == DataStream)
      return Place(0, header.Size);

    // The size includes the offset: 4104 means 8 bytes of offset and 4096 of data.
    if (header.Size < SparseOffsetSize)
      return {FILE_DATA_CORRUPT, Here()};
    const auto offset = ByteReader(ReadPayload(Source, SparseOffsetSize)).Read<int64_t>();
    return Source.Bad() ? Source.TakeError() : Place(offset, header.Size - SparseOffsetSize);
  }

  /// A hole at the end counts only once a byte stands in its last place.
  Error Finish()
  {
    if (Position < End)
    {
      constexpr uint8_t zero = 0;
      // With Position at 69632 and End at 1048576 this skips 978943 bytes, and the zero becomes
      // the last of 1048576.
      Target.Skip(End - Position - 1);
      Write(Target, &zero, sizeof(zero));
    }
    return Target.TakeError();
  }

private:
  static constexpr size_t HeaderSize = 20;
  static constexpr uint32_t DataStream = 1;
  static constexpr uint32_t SparseBlock = 9;
  static constexpr int64_t SparseOffsetSize = sizeof(int64_t);

  static Common::ErrorLocation Here(uint32_t line = __builtin_LINE())
  {
    return BackupUnit.At(line, "RestoreWindowsStream");
  }

  static bool FitsAfter(int64_t start, int64_t size) { return size >= 0 && start <= INT64_MAX - size; }

  Error Place(int64_t offset, int64_t length)
  {
    // Blocks must come in ascending order without overlap. As End starts at 0, negative offsets
    // fail here too.
    if (offset < End || !FitsAfter(offset, length))
      return {FILE_DATA_CORRUPT, Here()};
    End = offset + length;
    // An empty block moves End but not Position, and Finish makes up the difference.
    if (length == 0)
      return {};

    // After 4096 bytes at offset 0, a block at 65536 skips 61440 bytes.
    if (Position < offset)
      Target.Skip(offset - Position);
    if (Target.Bad())
      return Target.TakeError();
    // Set ahead of the writing: if that fails, RestoreWindowsStream returns and does not use
    // Position again.
    Position = End;
    return Consume(length, [&](Common::ByteView block) { return WriteBlock(Target, block, Callback, Here()); });
  }

  /// Hands the next `length` bytes to `take`, block by block.
  template <typename Take>
  Error Consume(uint64_t length, Take take)
  {
    Block block;
    while (length != 0)
    {
      if (IsCancelled(Callback))
        return {FILE_CANCELLED, Here()};
      const uint64_t size = std::min(length, DataBlockSize);
      Read(Source, block.data(), size);
      // After a failed read the block does not hold the wanted bytes, so `take` must not see it.
      if (Error error = Source.Bad() ? Source.TakeError() : take({block.data(), size}); error.Failed())
        return error;
      length -= size;
    }
    return {};
  }

  i_file& Source;
  ro_file& Target;
  BackupCallback* const Callback;
  int64_t Position = 0; ///< Of the target.
  int64_t End = 0;      ///< Of all blocks so far, the empty ones included.
};

} // namespace

Error RestorePlainStream(i_file& source, ro_file& target, BackupCallback* callback)
{
  Block block;
  while (!IsCancelled(callback))
  {
    uint64_t done = 0;
    source.Read(block.data(), block.size(), done);
    if (source.Bad() || done == 0)
      return source.TakeError();
    if (Error error = WriteBlock(target, {block.data(), done}, callback, BackupUnit.Here()); error.Failed())
      return error;
  }
  return {FILE_CANCELLED, BackupUnit.Here()};
}

Error RestoreWindowsStream(RestoreHelpers::RestoreChunkProcessor& processor, std::unique_ptr<i_file> source,
                           ro_file& target, BackupCallback* callback)
{
  WindowsStream stream(*source, target, callback);
  while (const auto header = stream.ReadHeader())
  {
    Error error = processor.ProcessWinntStream(*source, *header, callback);
    // The processor has first claim on a record. CommonRestoreChunkProcessor declines each one,
    // which leaves it to ApplyRecord.
    if (error.Is(FILE_NOT_SUPPORTED))
      error = stream.ApplyRecord(*header);
    if (error.Failed())
      return error;
  }
  // ReadHeader gives nothing both at the end and after a failure. Only the end may lead to Finish,
  // or a stream that was cut short would pass for a whole one.
  return source->Bad() ? source->TakeError() : stream.Finish();
}
