// The part of a restore that understands the chunks.
#pragma once

#include "restore_target.h"

/// Begins each record of a Windows backup stream. The record's name and content follow.
struct WindowsStreamHeader
{
  uint32_t Id;
  uint32_t Attributes;
  int64_t Size;
  uint32_t NameSize;
};

namespace RestoreHelpers
{

class RestoreChunkProcessor
{
public:
  virtual ~RestoreChunkProcessor() = default;

  /// May take the source. A failure to build the entry may be left in the target instead of being returned.
  virtual Common::Error ProcessChunk(uint8_t kind, std::unique_ptr<i_file>& source, const RestoreRequest& request) = 0;
  /// Applies all chunks of the request's reader, and then the settings that they held.
  virtual Common::Error DoRestore(const RestoreRequest& request) = 0;
  /// May consume the name and content of a record. FILE_NOT_SUPPORTED leaves them to RestoreWindowsStream.
  virtual Common::Error ProcessWinntStream(i_file& source, const WindowsStreamHeader& header,
                                           BackupCallback* callback) = 0;
};

class CommonRestoreChunkProcessor : public RestoreChunkProcessor
{
public:
  explicit CommonRestoreChunkProcessor(RestoreTarget& target) : Target(target) {}

  Common::Error ProcessChunk(uint8_t kind, std::unique_ptr<i_file>& source, const RestoreRequest& request) override;
  Common::Error DoRestore(const RestoreRequest& request) override;
  Common::Error ProcessWinntStream(i_file& source, const WindowsStreamHeader& header,
                                   BackupCallback* callback) override;

private:
  void ReadDosAttributes(i_file& source);
  void ReadTimes(i_file& source);
  void ReadType(i_file& source);
  void CreateByType(uint32_t type, Common::ByteView details);
  void RestoreData(uint8_t kind, std::unique_ptr<i_file>& source, BackupCallback* callback);

  void ApplySettings(BackupCallback* callback);
  void ApplySecurity(BackupCallback* callback);
  void OfferToIgnore(BackupCallback* callback);
  bool HasOwner() const { return TypeChunkSize >= TypeChunkHeadSize; }
  bool HasMode() const { return HasOwner() && Mode != VALUE_NOT_AVAILABLE; }

  int64_t ModificationTime = 0;
  int64_t CreationTime = 0;
  uint32_t DOSAttributes = VALUE_NOT_AVAILABLE;
  uint32_t ItemValue = 0;
  uint32_t TypeChunkSize = 0;
  uint32_t Uid = VALUE_NOT_AVAILABLE;
  uint32_t Gid = VALUE_NOT_AVAILABLE;
  uint32_t Mode = VALUE_NOT_AVAILABLE;
  std::optional<SecurityAnswer> Answer;
  RestoreTarget& Target;
};

} // namespace RestoreHelpers

/// Copies all of `source`.
Common::Error RestorePlainStream(i_file& source, ro_file& target, BackupCallback* callback);

/// Applies the unnamed data and sparse blocks of a Windows backup stream, and skips its other records.
Common::Error RestoreWindowsStream(RestoreHelpers::RestoreChunkProcessor& processor, std::unique_ptr<i_file> source,
                                   ro_file& target, BackupCallback* callback);

/// The next `size` bytes of a chunk. When the chunk is shorter, the source holds the failure.
Common::Bytes ReadPayload(i_file& source, size_t size);

/// The head of a chunk's next record. Empty at the end of the chunk, and when the source holds a failure: a head that
/// is cut short is FILE_UNEXPECTED_END at `location`.
Common::Bytes ReadRecordHead(i_file& source, size_t size, Common::ErrorLocation location);
