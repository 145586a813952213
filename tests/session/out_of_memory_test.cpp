// Blocks of a session where the heap has nothing left to give.
#include <support/failing_allocation.h>

#include <network/channel_buffer.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

TEST(SessionOutOfMemory, ABlockIsReleasedWhereItsSpaceCannotBeListed)
{
  auto allocator = Network::CreateDefaultBufferAllocator();
  constexpr uint64_t size = 20'000;
  auto first = allocator->Allocate(size);
  auto between = allocator->Allocate(size);
  auto last = allocator->Allocate(size);
  std::fill_n(between->Payload(), size, 0xFF);
  {
    // Nothing beside it is free, so its space would need entries of its own.
    const Testing::FailingAllocation failing;
    between.reset();
  }
  first.reset();
  last.reset();
  for (int i = 0; i < 3; ++i)
  {
    first = allocator->Allocate(size);
    EXPECT_TRUE(std::all_of(first->Payload(), first->Payload() + size, [](uint8_t b) { return b == 0; }));
  }
}

} // namespace
