// A file that is kept in memory.
//
//   const auto file = Common::CreateMemoryFile();
//   Save(*file);
//   Send(file->GetData(), file->GetSize());
#pragma once

#include <file/file.h>

#include <memory>

namespace Common
{

/// Holds at most 1 GiB; a write beyond that is short, as on a full disk. It has no locks.
class MemoryFile : public rio_file
{
public:
  /// The contents, until the next write or truncation. Null when the file is empty.
  virtual const uint8_t* GetData() = 0;
};

std::unique_ptr<MemoryFile> CreateMemoryFile();

} // namespace Common
