#include "block_arena.h"

#include <network/channel_buffer.h>

#include <limits>
#include <new>

namespace Network
{
namespace
{

class DefaultBufferAllocator final : public ChannelBufferAllocator
{
public:
  std::shared_ptr<ChannelBuffer> Allocate(uint64_t size) override
  {
    if (size > std::numeric_limits<int64_t>::max() - sizeof(ChannelBuffer))
      throw std::bad_alloc();
    const uint64_t blockSize = sizeof(ChannelBuffer) + size;
    auto block = AllocateZeros(blockSize);
    auto* const buffer = new (block.get()) ChannelBuffer{blockSize, size};
    return {std::move(block), buffer};
  }

private:
  /// The heap would clear, and so touch, a large block all at once. Pages from the system cost memory only as the
  /// data of a frame arrives, not as the frame announces it.
  std::shared_ptr<uint8_t[]> AllocateZeros(uint64_t size)
  {
    if (size < BlockArena::MinBlockSize)
      return std::shared_ptr<uint8_t[]>(new uint8_t[size]());
    if (size <= BlockArena::MaxBlockSize)
      return Arena->Allocate(size);
    const auto pages = std::make_shared<PageMapping>(size);
    return {pages, pages->Data};
  }

  const std::shared_ptr<BlockArena> Arena = std::make_shared<BlockArena>();
};

} // namespace

std::unique_ptr<ChannelBufferAllocator> CreateDefaultBufferAllocator()
{
  return std::make_unique<DefaultBufferAllocator>();
}

} // namespace Network
