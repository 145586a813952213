// What a restore adds for an entry on disk: extended attributes.
#include "posix_backup.h"

#include "../restore_processor.h"
#include "posix_restore_target.h"

#include <common/bytes.h>

#include <linux/limits.h>

using Common::Error;

namespace
{

// Handles the attribute chunks of one entry itself and leaves the others to the common class. It
// keeps only a reference to the target and a view of the path, so both must outlive it.
class PosixRestoreChunkProcessor final : public RestoreHelpers::CommonRestoreChunkProcessor
{
public:
  PosixRestoreChunkProcessor(PosixRestoreTarget& target, std::u16string_view directoryPath)
    : CommonRestoreChunkProcessor(target), Target(target), DirectoryPath(directoryPath)
  {}

  Error ProcessChunk(uint8_t kind, std::unique_ptr<i_file>& source, const RestoreRequest& request) override
  {
    if (DirectoryPath.empty())
      return {FILE_READ_FAILED, PosixBackupUnit.Here()};
    // Attributes are set through the descriptor of the restored file, so without a file the chunk
    // goes to the common class.
    if (kind == CHUNK_EXTENDED_ATTRIBUTES && Target.GetFile())
      return RestoreXattrs(*source);
    return CommonRestoreChunkProcessor::ProcessChunk(kind, source, request);
  }

private:
  Error RestoreXattrs(i_file& source)
  {
    // Each record is a 16-bit name size, a 64-bit value size, the name and the value: "user.note"
    // with 3 bytes takes 2 + 8 + 9 + 3 = 22 bytes.
    while (true)
    {
      const Common::Bytes head = ReadRecordHead(source, XattrHeadSize, PosixBackupUnit.Here("ProcessChunk"));
      // No head ends the loop; the source's own error then tells whether that is success.
      if (head.empty())
        return source.TakeError();
      Common::ByteReader reader(head);
      const auto nameSize = reader.Read<uint16_t>();
      const auto valueSize = reader.Read<uint64_t>();
      // Checked before the payload is read, since a 64-bit size from the backup could ask for any
      // amount of memory. The limit itself is allowed.
      if (valueSize > XATTR_SIZE_MAX)
        return {FILE_DATA_CORRUPT, PosixBackupUnit.Here("ProcessChunk")};

      Common::Bytes name = ReadPayload(source, nameSize);
      Common::Bytes value = ReadPayload(source, valueSize);
      // One test covers both reads, before a cut-off name or value can reach the file.
      if (source.Bad())
        return source.TakeError();
      // The name ends at its first NUL, or else where its bytes do.
      name.erase(std::find(name.begin(), name.end(), 0), name.end());
      if (Error error = Target.SetAttribute({name.begin(), name.end()}, std::move(value)); error.Failed())
        return error;
    }
  }

  PosixRestoreTarget& Target;
  const std::u16string_view DirectoryPath;
};

Error Restore(posix_dir& directory, const RestoreRequest& request)
{
  if (!request.Name || !request.Reader)
    return {FILE_OPEN_FAILED, PosixBackupUnit.Here("PosixRestoreFile")};
  // Its destructor removes a draft that was not committed, so a restore that fails midway leaves
  // none under its temporary name.
  PosixRestoreTarget target(directory, request.Name);
  return PosixRestoreChunkProcessor(target, directory.GetPath()).DoRestore(request);
}

} // namespace

Error PosixRestoreFile(posix_dir& directory, const RestoreRequest& request)
{
  Error error = Restore(directory, request);
  // An error that already has the general code is not wrapped again; any other becomes the reason
  // inside one, so callers can test for a single code.
  if (!error.Failed() || error.Is(FILE_RESTORE_ITEM_FAILED))
    return error;
  return Error(FILE_RESTORE_ITEM_FAILED, PosixBackupUnit.Here()).AttachReason(error);
}
