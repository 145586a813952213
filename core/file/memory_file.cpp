/*
 * Keeps a file's contents in a string, with one position that reading, writing and seeking share.
 * Read and Write start at that position and advance it by the number of bytes done. Failures go
 * into the object's error state, and while that is bad, Read, Write and Truncate do nothing.
 */
#include <file/memory_file.h>

#include <common/bytes.h>

#include <new>

namespace Common
{
namespace
{

constexpr SourceUnit Unit{"core/file/memfile"};

constexpr uint64_t MaxSize = 0x40000000;

class MemoryFileImpl final : public MemoryFile
{
public:
  void Read(void* buffer, uint64_t size, uint64_t& done) override;
  void Write(const void* buffer, uint64_t size, uint64_t& done) override;
  void Truncate(uint64_t size) override;

  uint64_t GetSize() override { return Contents.size(); }
  uint64_t Seek(uint64_t position) override { return Position = position; }
  uint64_t Skip(int64_t delta) override { return Position += delta; }
  uint64_t SeekEnd(int64_t offset) override { return Position = Contents.size() + offset; }
  const uint8_t* GetData() override { return Contents.empty() ? nullptr : AsBytes(Contents).data(); }

private:
  std::string Contents;
  uint64_t Position = 0;
};

void MemoryFileImpl::Read(void* buffer, uint64_t size, uint64_t& done)
{
  // A position past the end would make copy throw; otherwise copy stops at the end of the contents
  // by itself.
  done = Bad() || Position >= Contents.size() ? 0 : Contents.copy(static_cast<char*>(buffer), size, Position);
  Position += done;
}

void MemoryFileImpl::Write(const void* buffer, uint64_t size, uint64_t& done)
{
  done = 0;
  if (Bad() || size == 0 || Position >= MaxSize)
    return;

  // With 2 bytes left below MaxSize, a write of 5 stores 2 and reports 2 without failing.
  const uint64_t count = std::min(size, MaxSize - Position);
  try
  {
    // Past the end, replace would throw, so the gap is filled with zeros first.
    if (Position > Contents.size())
      Contents.resize(Position + count);
    // The replaced range is clipped at the end: writing "xyz" at position 2 of "abcd" gives
    // "abxyz".
    Contents.replace(Position, count, static_cast<const char*>(buffer), count);
  }
  catch (const std::bad_alloc&)
  {
    return Fail(FILE_OUT_OF_MEMORY, Unit.At(99));
  }
  Position += count;
  done = count;
}

void MemoryFileImpl::Truncate(uint64_t size)
{
  if (Bad())
    return;
  if (size > MaxSize)
    return Fail(FILE_WRITE_FAILED, Unit.At(110));
  try
  {
    // Growing appends zeros. Position stays where it was, even if it now lies past the end.
    Contents.resize(size);
  }
  catch (const std::bad_alloc&)
  {
    Fail(FILE_OUT_OF_MEMORY, Unit.At(122));
  }
}

} // namespace

std::unique_ptr<MemoryFile> CreateMemoryFile()
{
  return std::make_unique<MemoryFileImpl>();
}

} // namespace Common
