#include <network/channel_buffer.h>

#include <common/mutex.h>
#include <common/types.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <list>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace Network
{
namespace
{

/// The heap reuses smaller blocks well enough by itself.
constexpr uint64_t MinSpareSize = 16 << 10;
constexpr uint64_t MaxSpareTotal = 8 << 20;

/// Pages straight from the system, which fills each with zeros only when it is first touched. A block thus costs
/// memory as its data arrives, not as its frame announces it; the heap would clear, and so touch, it all at once.
class Region
{
public:
  explicit Region(uint64_t size) : Capacity(RoundToPages(size))
  {
    void* const pages = mmap(nullptr, Capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
      throw std::bad_alloc();
    Data = static_cast<uint8_t*>(pages);
  }
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
  ~Region() { munmap(Data, Capacity); }

  static uint64_t RoundToPages(uint64_t size)
  {
    static const uint64_t page = sysconf(_SC_PAGESIZE);
    return (size + page - 1) / page * page;
  }

  uint8_t* Data = nullptr;
  const uint64_t Capacity;
};

/// A list, so that a region changes hands without an allocation.
using Regions = std::list<Region>;

/// Large regions that were released. The system would take their pages back, and faulting them in again costs more
/// than receiving into them.
class SpareRegions
{
public:
  /// One region, with its first `size` bytes zero.
  Regions Take(uint64_t size)
  {
    const auto fits = [&](const Region& region) { return size <= region.Capacity && region.Capacity / 2 <= size; };
    Regions taken;
    {
      const Common::ScopedLock lock(Guard);
      if (const auto found = std::ranges::find_if(Spare, fits); found != Spare.end())
      {
        Total -= found->Capacity;
        taken.splice(taken.end(), Spare, found);
      }
    }
    if (taken.empty())
      taken.emplace_back(size);
    else
      std::memset(taken.front().Data, 0, size);
    return taken;
  }

  void Keep(Regions& taken)
  {
    const uint64_t capacity = taken.front().Capacity;
    if (capacity > MaxSpareTotal)
      return;

    const Common::ScopedLock lock(Guard);
    Spare.splice(Spare.begin(), taken);
    for (Total += capacity; Total > MaxSpareTotal; Spare.pop_back())
      Total -= Spare.back().Capacity;
  }

private:
  Common::Mutex Guard;
  Regions Spare; ///< The latest first, as it is the likeliest to be in a cache.
  uint64_t Total = 0;
};

struct Loan
{
  Loan(std::shared_ptr<SpareRegions> lender, uint64_t size) : Lender(std::move(lender)), Taken(Lender->Take(size)) {}
  ~Loan() { Lender->Keep(Taken); }

  const std::shared_ptr<SpareRegions> Lender;
  Regions Taken;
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
    return {loan, loan->Taken.front().Data};
  }

  const std::shared_ptr<SpareRegions> Spare = std::make_shared<SpareRegions>();
};

} // namespace

std::unique_ptr<ChannelBufferAllocator> CreateDefaultBufferAllocator()
{
  return std::make_unique<DefaultBufferAllocator>();
}

} // namespace Network
