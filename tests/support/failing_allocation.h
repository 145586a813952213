// Makes operator new fail. Link the target failing_allocation, which replaces it for the whole program.
#pragma once

#include <cstddef>

namespace Testing
{

/// While it lives, the calling thread's allocations fail, after the first `allowed` of them.
class FailingAllocation
{
public:
  explicit FailingAllocation(size_t allowed = 0);
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
  ~FailingAllocation();
};

} // namespace Testing
