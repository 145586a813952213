/*
 * Replaces the global operator new and delete with versions on malloc and free, where each thread
 * counts down its own allowance.
 */
#include "failing_allocation.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace
{

thread_local size_t AllocationsLeft = SIZE_MAX;

} // namespace

Testing::FailingAllocation::FailingAllocation(size_t allowed)
{
  AllocationsLeft = allowed;
}

Testing::FailingAllocation::~FailingAllocation()
{
  AllocationsLeft = SIZE_MAX;
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
  if (AllocationsLeft == 0)
    return nullptr;
  --AllocationsLeft;
  // malloc(0) may return null, which would look like a failure, so an empty request takes one
  // byte.
  return std::malloc(size != 0 ? size : 1);
}

void* operator new(size_t size)
{
  if (void* block = operator new(size, std::nothrow))
    return block;
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept
{
  std::free(block);
}

void operator delete(void* block, size_t) noexcept
{
  std::free(block);
}
