// What backup and restore agree on. The payloads are described in docs/formats.md.
#pragma once

#include <file/backup.h>

inline constexpr Common::SourceUnit BackupUnit{"core/file/backup"};

/// File data moves in blocks of at most this size.
inline constexpr uint64_t DataBlockSize = 16384;

inline constexpr uint32_t DosDirectoryAttribute = 0x10;

/// An entry type of other systems, which has data like a regular file.
inline constexpr uint32_t EntryWithData = 6;

/// The size, type, uid, gid and mode that begin every CHUNK_TYPE.
inline constexpr uint32_t TypeChunkHeadSize = 5 * sizeof(uint32_t);

/// The lengths of name and value that begin every record of CHUNK_EXTENDED_ATTRIBUTES.
inline constexpr size_t XattrHeadSize = sizeof(uint16_t) + sizeof(uint64_t);

inline bool IsCancelled(BackupCallback* callback)
{
  return callback && callback->IsCancelled();
}
