// The part of a backup that needs only the directory interfaces.
#pragma once

#include "chunk_format.h"

#include <common/types.h>
#include <file/dir.h>

#include <functional>

/// What a backup has opened.
struct BackupItem
{
  std::unique_ptr<i_dir::iterator> Entry;
  std::unique_ptr<ri_file> Data; ///< Null when no data is wanted, or the entry has none.
};

/// Writes the DOS attributes, data, times and type of the request's item, and leaves it open in `item`.
Common::Error CommonBackupFile(i_dir& directory, const BackupRequest& request, BackupItem& item);

/// Opens a chunk, has `fill` write its payload, and ends it.
Common::Error WriteChunk(ChunkWriter& writer, ChunkKind kind, const std::function<Common::Error(ChunkSink&)>& fill);
Common::Error WriteChunk(ChunkWriter& writer, ChunkKind kind, Common::ByteView payload);

Common::Error WriteBuffer(ChunkSink& sink, std::unique_ptr<raw_data> buffer);
