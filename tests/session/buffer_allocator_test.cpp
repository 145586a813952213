// The default blocks of a session under every order of allocation and release, checked against what each holder
// wrote: a block comes as zeros, lies apart from every other held one, and keeps its bytes whatever its neighbours do.
#include <network/channel_buffer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace
{

using Block = std::shared_ptr<Network::ChannelBuffer>;

constexpr uint64_t Header = sizeof(Network::ChannelBuffer);

/// Payload sizes whose blocks lie at the edges of the ways blocks are held, and the largest that a session asks for.
constexpr uint64_t EdgeSizes[] = {
  (16 << 10) - Header - 1, (16 << 10) - Header,    (16 << 10) - Header + 1, (1 << 20) + 1, (1 << 20) + 4,
  (2 << 20) - Header,      (2 << 20) - Header + 1, (8 << 20) - Header,      8 << 20,
};

/// Mostly blocks of a few pages, which begin and end inside pages, and now and then one of the edges.
uint64_t RandomSize(std::mt19937_64& random, uint64_t largest)
{
  switch (random() % 8)
  {
  case 0:
    return EdgeSizes[random() % std::size(EdgeSizes)];
  case 1:
    return random() % largest + 1;
  case 2:
    return random() % (16 << 10) + 1;
  default:
    return (16 << 10) + random() % (64 << 10);
  }
}

/// Whether `size` bytes all equal `mark`, checked at the speed of the library.
bool AllAre(const uint8_t* bytes, uint64_t size, uint8_t mark)
{
  return size == 0 || (bytes[0] == mark && std::memcmp(bytes, bytes + 1, size - 1) == 0);
}

/// Blocks held by one holder, each filled with a mark of its own.
class Holder
{
public:
  /// Gives a new block its mark, once it has checked that the block is zero.
  void Take(Block block, uint8_t mark)
  {
    const uint64_t size = block->Size;
    ASSERT_EQ(block->AllocationSize, size + Header);
    const uint8_t* const payload = block->Payload();
    ASSERT_TRUE(AllAre(payload, size, 0)) << size << " bytes not handed out as zeros";
    std::fill_n(block->Payload(), size, mark);
    Bytes += size;
    Held.emplace(std::move(block), Mark{mark, size});
  }

  /// Checks that a block still holds its mark, and lets it go.
  void Release(size_t index)
  {
    auto held = std::next(Held.begin(), static_cast<ptrdiff_t>(index));
    const Block& block = held->first;
    const Mark mark = held->second;
    EXPECT_EQ(block->AllocationSize, mark.Size + Header);
    EXPECT_EQ(block->Size, mark.Size);
    EXPECT_TRUE(AllAre(block->Payload(), mark.Size, mark.Byte))
      << "a block of " << mark.Size << " bytes lost what was written into it";
    Bytes -= mark.Size;
    Held.erase(held);
  }

  void ReleaseAll()
  {
    while (!Held.empty())
      Release(0);
  }

  size_t Count() const { return Held.size(); }

  struct Mark
  {
    uint8_t Byte;
    uint64_t Size;
  };

  uint64_t Bytes = 0;
  std::map<Block, Mark> Held;
};

/// No two held blocks share a byte.
void ExpectApart(const std::vector<const Holder*>& holders)
{
  std::map<const uint8_t*, const uint8_t*> ranges;
  for (const Holder* holder : holders)
    for (const auto& held : holder->Held)
    {
      const auto* const begin = reinterpret_cast<const uint8_t*>(held.first.get());
      ranges.emplace(begin, begin + held.first->AllocationSize);
    }
  for (auto range = ranges.begin(); range != ranges.end() && std::next(range) != ranges.end(); ++range)
    ASSERT_LE(range->second, std::next(range)->first) << "two held blocks overlap";
}

TEST(DefaultBufferAllocator, KeepsHeldBlocksApartAndIntactUnderAnyOrderOfUse)
{
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "one thread, whose every byte the thread sanitizer would follow for minutes";
#endif
  auto allocator = Network::CreateDefaultBufferAllocator();
  std::mt19937_64 random(26);
  Holder holder;
  uint8_t mark = 0;
  for (int step = 0; step < 10'000; ++step)
  {
    // Now and then most blocks go at once, but for a few stranded among the spaces they leave.
    if (step % 1'000 == 999)
    {
      for (size_t i = holder.Count(); i-- > 0;)
        if (i % 7 != 0)
          holder.Release(i);
    }
    else if (holder.Count() != 0 && (holder.Bytes > (24 << 20) || random() % 100 < 48))
      holder.Release(random() % holder.Count());
    else
      ASSERT_NO_FATAL_FAILURE(holder.Take(allocator->Allocate(RandomSize(random, 3 << 20)), mark = mark % 255 + 1));
    if (step % 50 == 0)
    {
      ASSERT_NO_FATAL_FAILURE(ExpectApart({&holder}));
    }
  }
  // Blocks may outlive their allocator.
  allocator.reset();
  holder.ReleaseAll();
}

TEST(DefaultBufferAllocator, KeepsHeldBlocksIntactWhileThreadsAllocateAndReleaseAtOnce)
{
  auto allocator = Network::CreateDefaultBufferAllocator();
  constexpr int threadCount = 4;
  // Each thread passes some of its blocks on to the next, which releases them, as a receive thread passes blocks to
  // the readers of its channels.
  std::mutex passedLock;
  std::vector<Holder> passed(threadCount);
  {
    std::vector<std::jthread> threads;
    threads.reserve(threadCount);
    for (int t = 0; t < threadCount; ++t)
      threads.emplace_back([&, t] {
        std::mt19937_64 random(t);
        Holder own;
        for (int step = 0; step < 1'500; ++step)
        {
          if (own.Count() != 0 && (own.Bytes > (12 << 20) || random() % 100 < 45))
          {
            const size_t index = random() % own.Count();
            if (random() % 2 == 0)
            {
              own.Release(index);
              continue;
            }
            auto held = own.Held.extract(std::next(own.Held.begin(), static_cast<ptrdiff_t>(index)));
            own.Bytes -= held.key()->Size;
            const std::scoped_lock lock(passedLock);
            passed[(t + 1) % threadCount].Bytes += held.key()->Size;
            passed[(t + 1) % threadCount].Held.insert(std::move(held));
            continue;
          }
          own.Take(allocator->Allocate(RandomSize(random, 1 << 20)), static_cast<uint8_t>(t * 64 + step % 64 + 1));
          Holder mine;
          {
            const std::scoped_lock lock(passedLock);
            std::swap(mine, passed[t]);
          }
          mine.ReleaseAll();
        }
        own.ReleaseAll();
      });
  }
  for (Holder& left : passed)
    left.ReleaseAll();
}

} // namespace
