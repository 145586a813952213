// A sink for bytes, and one that grows as needed.
#pragma once

#include <common/types.h>

#include <memory>

namespace Common
{

class Buffer
{
public:
  /// Null `data` stands for zero bytes. Returns false when there is no room.
  virtual bool Append(const void* data, size_t length) = 0;
  /// Overwrites bytes that were appended before; the range is not checked.
  virtual void WriteAt(size_t offset, const void* data, size_t length) = 0;
  virtual size_t GetSize() const = 0;
  virtual ~Buffer() = default;

protected:
  // Not derived from NonCopyable, whose destructor would take the first place among the virtual operations.
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
};

/// Append always succeeds, or throws std::bad_alloc.
class DynamicBuffer final : public Buffer
{
public:
  bool Append(const void* data, size_t length) override;
  void WriteAt(size_t offset, const void* data, size_t length) override;
  size_t GetSize() const override { return Size; }

  const uint8_t* GetData() const { return Data.get(); }

  /// Hands the bytes to the caller and leaves the buffer empty.
  std::unique_ptr<uint8_t[]> Release();

private:
  std::unique_ptr<uint8_t[]> Data;
  size_t Size = 0;
  size_t Capacity = 0;
};

} // namespace Common
