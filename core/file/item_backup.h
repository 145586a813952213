// The part of a backup that needs only the directory interfaces.
#pragma once

#include "chunk_format.h"

#include <common/types.h>
#include <file/dir.h>

#include <functional>

/// Writes the DOS attributes, data, times and type of `item`, or of the directory itself when that is null.
Common::Error CommonBackupFile(i_dir& directory, const file_identifier* item, const BackupRequest& request);

/// The iterator on `item`, or on the directory itself. Null leaves the failure in the directory.
std::unique_ptr<i_dir::iterator> GetItemIterator(i_dir& directory, const file_identifier* item);

/// Opens a chunk, has `fill` write its payload, and ends it.
Common::Error WriteChunk(ChunkWriter& writer, ChunkKind kind, const std::function<Common::Error(ChunkSink&)>& fill);
Common::Error WriteChunk(ChunkWriter& writer, ChunkKind kind, Common::ByteView payload);

Common::Error WriteBuffer(ChunkSink& sink, std::unique_ptr<raw_data> buffer);
