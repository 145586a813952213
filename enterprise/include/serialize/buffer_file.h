// Read-only files over bytes in memory.
//
//   Serialization::buf_ifile<char> file(text.data(), text.size());
//   const bool loaded = LoadXmlDocument(document, file, line, column);
#pragma once

#include <file/file.h>
#include <xml/tag.h>

#include <algorithm>
#include <cstring>

namespace Serialization
{

/// A pending error does not stop it. Any position can be sought; outside the bytes there is nothing to read.
template <typename Byte>
class buf_ifile : public ri_file
{
  static_assert(sizeof(Byte) == 1);

public:
  /// The bytes stay the caller's, and must outlive the file.
  buf_ifile(const Byte* data, uint64_t size) : Data(data), Size(size) {}
  buf_ifile(std::unique_ptr<Byte[]> data, uint64_t size) : Owned(std::move(data)), Data(Owned.get()), Size(size) {}

  void Read(void* buffer, uint64_t size, uint64_t& done) override
  {
    done = std::min(size, Remaining());
    if (done != 0)
      std::memcpy(buffer, Data + Position, done);
    Position += done;
  }

  uint64_t Seek(uint64_t position) override { return Position = position; }
  uint64_t Skip(int64_t delta) override { return Position += delta; }
  uint64_t SeekEnd(int64_t offset) override { return Position = Size + offset; }

protected:
  uint64_t Remaining() const { return Position < Size ? Size - Position : 0; }

private:
  std::unique_ptr<Byte[]> Owned;
  const Byte* Data;
  /// A position before the start wraps around to one far beyond the end.
  uint64_t Position = 0;
  uint64_t Size;
};

/// Owns its bytes, reads nothing while an error is pending, and less than 4 GiB at a time.
class MemoryFile final : public buf_ifile<uint8_t>
{
public:
  MemoryFile(std::unique_ptr<uint8_t[]> data, uint64_t size) : buf_ifile(std::move(data), size) {}

  void Read(void* buffer, uint64_t size, uint64_t& done) override;
};

/// The bytes that the element's first text piece holds as Base64, or null when it is malformed.
std::unique_ptr<MemoryFile> CreateMemoryFileFromBase64(const xml_tag& element);

} // namespace Serialization
