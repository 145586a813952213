#pragma once

#include <cstdio>
#include <cstdlib>

/// Makes the fuzzer keep the input when a property does not hold.
inline void Require(bool holds, const char* property)
{
  if (holds)
    return;
  std::fprintf(stderr, "Does not hold: %s\n", property);
  std::abort();
}
