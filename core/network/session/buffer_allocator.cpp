#include <network/channel_buffer.h>

#include <common/mutex.h>
#include <common/types.h>

#include <algorithm>
#include <limits>
#include <list>
#include <new>

namespace Network
{
namespace
{

/// The heap reuses smaller blocks well enough by itself.
constexpr uint64_t MinSpareSize = 16 << 10;
constexpr uint64_t MaxSpareTotal = 8 << 20;

/// A list, so that a block changes hands without an allocation.
using Blocks = std::list<Common::Bytes>;

/// Large blocks that were released. The heap would give their pages back to the system whenever a reader catches up,
/// and faulting them in again costs more than receiving into them.
class SpareBlocks
{
public:
  /// One block, which is empty when no spare one fits `size`.
  Blocks Take(uint64_t size)
  {
    const auto fits = [&](const Common::Bytes& block) {
      return size <= block.capacity() && block.capacity() / 2 <= size;
    };
    const Common::ScopedLock lock(Guard);
    const auto found = std::ranges::find_if(Spare, fits);
    if (found == Spare.end())
      return Blocks(1);

    Total -= found->capacity();
    Blocks taken;
    taken.splice(taken.end(), Spare, found);
    return taken;
  }

  void Keep(Blocks& taken)
  {
    const uint64_t capacity = taken.front().capacity();
    if (capacity < MinSpareSize || capacity > MaxSpareTotal)
      return;

    const Common::ScopedLock lock(Guard);
    Spare.splice(Spare.begin(), taken);
    for (Total += capacity; Total > MaxSpareTotal; Spare.pop_back())
      Total -= Spare.back().capacity();
  }

private:
  Common::Mutex Guard;
  Blocks Spare; ///< The latest first, as it is the likeliest to be in a cache.
  uint64_t Total = 0;
};

struct Loan
{
  Loan(std::shared_ptr<SpareBlocks> lender, uint64_t size) : Lender(std::move(lender)), Block(Lender->Take(size)) {}
  ~Loan() { Lender->Keep(Block); }

  const std::shared_ptr<SpareBlocks> Lender;
  Blocks Block;
};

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
  std::shared_ptr<uint8_t[]> AllocateZeros(uint64_t size)
  {
    if (size < MinSpareSize)
      return std::shared_ptr<uint8_t[]>(new uint8_t[size]());

    const auto loan = std::make_shared<Loan>(Spare, size);
    Common::Bytes& block = loan->Block.front();
    block.assign(size, 0);
    return {loan, block.data()};
  }

  const std::shared_ptr<SpareBlocks> Spare = std::make_shared<SpareBlocks>();
};

} // namespace

std::unique_ptr<ChannelBufferAllocator> CreateDefaultBufferAllocator()
{
  return std::make_unique<DefaultBufferAllocator>();
}

} // namespace Network
