// What each kind of chunk does to the entry.
#include "restore_processor.h"

#include <common/bytes.h>

using Common::ByteReader;
using Common::Bytes;
using Common::Error;

namespace RestoreHelpers
{
namespace
{

/// Has no meaning here, but is known to describe an entry that exists already.
constexpr uint8_t ChunkAfterCreation = 3;

/// That of a link whose target is as long as its 16-bit length can say.
constexpr uint32_t MaxTypeChunkSize = TypeChunkHeadSize + sizeof(uint16_t) + (UINT16_MAX + 1) * sizeof(char16_t);

// The default argument takes the line of the caller, so each use reports its own place.
Error Corrupt(uint32_t line = __builtin_LINE())
{
  return {FILE_DATA_CORRUPT, BackupUnit.At(line, "ProcessChunk")};
}

} // namespace

Error CommonRestoreChunkProcessor::ProcessChunk(uint8_t kind, std::unique_ptr<i_file>& source,
                                                const RestoreRequest& request)
{
  switch (kind)
  {
  case CHUNK_WINDOWS_STREAM:
  case CHUNK_DATA:
    RestoreData(kind, source, request.Callback);
    // RestoreData may have moved the source away, so it cannot be asked for an error here.
    // Failures of the data are left in Target, which DoRestore checks before it takes the next
    // chunk.
    return {};
  case ChunkAfterCreation:
    return Target.Exists() ? Error() : Error(FILE_NOT_SUPPORTED, BackupUnit.Here());
  case CHUNK_DOS_ATTRIBUTES:
    ReadDosAttributes(*source);
    break;
  case CHUNK_TIMES:
    // The times stay 0, and ApplySettings then sets none.
    if (request.Flags & RESTORE_NO_TIMES)
      return {};
    ReadTimes(*source);
    break;
  case CHUNK_TYPE:
    ReadType(*source);
    break;
  case CHUNK_ITEM_VALUE:
    ItemValue = ByteReader(ReadPayload(*source, sizeof(ItemValue))).Read<uint32_t>();
    break;
  default:
    return {};
  }
  // A chunk too short for its fields leaves the source bad. Returning that ends DoRestore before
  // ApplySettings could use half-read values.
  return source->TakeError();
}

Error CommonRestoreChunkProcessor::ProcessWinntStream(i_file&, const WindowsStreamHeader&, BackupCallback*)
{
  return {FILE_NOT_SUPPORTED, BackupUnit.Here()};
}

void CommonRestoreChunkProcessor::ReadDosAttributes(i_file& source)
{
  DOSAttributes = ByteReader(ReadPayload(source, sizeof(DOSAttributes))).Read<uint32_t>();
  // CommonBackupFile writes the attributes first, so a directory is created here before
  // RestoreData or DoRestore would fall back to a file.
  if (!source.Bad() && (DOSAttributes & DosDirectoryAttribute))
    Target.MayCreateDirectory();
}

void CommonRestoreChunkProcessor::ReadTimes(i_file& source)
{
  const Bytes payload = ReadPayload(source, sizeof(ModificationTime) + sizeof(CreationTime));
  ByteReader reader(payload);
  ModificationTime = reader.Read<int64_t>();
  CreationTime = reader.Read<int64_t>();
}

void CommonRestoreChunkProcessor::ReadType(i_file& source)
{
  const Bytes head = ReadPayload(source, TypeChunkHeadSize);
  if (source.Bad())
    return;
  ByteReader reader(head);
  TypeChunkSize = reader.Read<uint32_t>();
  const auto type = reader.Read<uint32_t>();
  Uid = reader.Read<uint32_t>();
  Gid = reader.Read<uint32_t>();
  Mode = reader.Read<uint32_t>();
  // The size comes from the chunk itself, so it is limited before it decides how much memory
  // ReadPayload allocates.
  if (TypeChunkSize > MaxTypeChunkSize)
    return Target.SetError(Corrupt());

  // The maximum keeps the subtraction from wrapping: a size of 0 asks for 0 bytes of details.
  // HasOwner is then false as well, so neither owner nor mode is applied.
  const Bytes details = ReadPayload(source, std::max(TypeChunkSize, TypeChunkHeadSize) - TypeChunkHeadSize);
  if (!source.Bad())
    CreateByType(type, details);
}

void CommonRestoreChunkProcessor::CreateByType(uint32_t type, Common::ByteView details)
{
  ByteReader reader(details);
  switch (type)
  {
  case ENTRY_FILE:
  case EntryWithData:
    return Target.MayCreateFile();
  case ENTRY_DIRECTORY:
    return Target.MayCreateDirectory();
  case ENTRY_FIFO:
  case ENTRY_SOCKET:
    return Target.MayCreateNode(type, Mode, 0, 0);
  case ENTRY_CHARACTER_DEVICE:
  case ENTRY_BLOCK_DEVICE:
  {
    const auto major = reader.Read<uint32_t>();
    const auto minor = reader.Read<uint32_t>();
    // Details too short for both numbers make the reader fail, and no node is created.
    return reader.Failed() ? Target.SetError(Corrupt()) : Target.MayCreateNode(type, Mode, major, minor);
  }
  case ENTRY_SYMLINK:
  {
    // The NUL ends the text, whatever the length before it says.
    reader.Read<uint16_t>();
    // With 6 bytes remaining this reads 3 units, such as "ab" and its NUL; an odd last byte is
    // dropped. Units after the first NUL do not count, since c_str() is read only up to there.
    const String text = reader.ReadUtf16(reader.Remaining() / sizeof(char16_t));
    return text.find(u'\0') == String::npos ? Target.SetError(Corrupt()) : Target.MayCreateLink(text.c_str());
  }
  default:
    BackupUnit.AssertionFailed("!\"What type is it? You shall create this item.\"");
    // An unknown type still yields a file, unless an earlier chunk has already created the entry.
    if (!Target.Exists())
      Target.MayCreateFile();
  }
}

void CommonRestoreChunkProcessor::RestoreData(uint8_t kind, std::unique_ptr<i_file>& source, BackupCallback* callback)
{
  if (!Target.Exists())
    Target.MayCreateFile();
  ro_file* file = Target.GetFile();
  if (!file)
    return;

  // Only the Windows form takes over the source; the plain form borrows it.
  Target.SetError(kind == CHUNK_DATA ? RestorePlainStream(*source, *file, callback)
                                     : RestoreWindowsStream(*this, std::move(source), *file, callback));
}

} // namespace RestoreHelpers

Bytes ReadPayload(i_file& source, size_t size)
{
  Bytes payload(size);
  if (size != 0 && !source.Bad())
    Read(source, payload.data(), size);
  // After a failed read the payload still has its full size, so callers must check the source and
  // not the length.
  return payload;
}

Bytes ReadRecordHead(i_file& source, size_t size, Common::ErrorLocation location)
{
  Bytes head(size);
  uint64_t done = 0;
  source.Read(head.data(), size, done);
  // For a head of 20 bytes, reading 0 is a regular end, while reading 7 is a failure.
  if (done != 0 && done != size)
    source.FailIfGood(FILE_UNEXPECTED_END, location);
  if (done == 0 || source.Bad())
    head.clear();
  return head;
}
