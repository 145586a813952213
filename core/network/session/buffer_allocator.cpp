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
    if (size > std::numeric_limits<int64_t>::max())
      throw std::bad_alloc();
    const uint64_t blockSize = sizeof(ChannelBuffer) + size;
    std::shared_ptr<uint8_t[]> block(new uint8_t[blockSize]());
    auto* const buffer = new (block.get()) ChannelBuffer{blockSize, size};
    return {std::move(block), buffer};
  }
};

} // namespace

std::unique_ptr<ChannelBufferAllocator> CreateDefaultBufferAllocator()
{
  return std::make_unique<DefaultBufferAllocator>();
}

} // namespace Network
