#include <common/buffer.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

namespace Common
{

bool DynamicBuffer::Append(const void* data, size_t length)
{
  // The old array is kept to the end, since `data` may point into it.
  std::unique_ptr<uint8_t[]> old;
  if (length > Capacity - Size)
  {
    // No array can hold more than SIZE_MAX bytes, and a sum that wrapped would make one too small.
    if (length > SIZE_MAX - Size)
      throw std::bad_alloc();
    const size_t capacity = std::max(Capacity + Capacity / 2, Size + length);
    old = std::exchange(Data, std::make_unique_for_overwrite<uint8_t[]>(capacity));
    std::copy_n(old.get(), Size, Data.get());
    Capacity = capacity;
  }
  WriteAt(Size, data, length);
  Size += length;
  return true;
}

void DynamicBuffer::WriteAt(size_t offset, const void* data, size_t length)
{
  if (data)
    std::copy_n(static_cast<const uint8_t*>(data), length, Data.get() + offset);
  else
    std::fill_n(Data.get() + offset, length, 0);
}

std::unique_ptr<uint8_t[]> DynamicBuffer::Release()
{
  Size = Capacity = 0;
  return std::move(Data);
}

} // namespace Common
