// The wall clock, in the unit of file times.
#pragma once

#include <cstdint>

/// Milliseconds since 1970-01-01 UTC. It jumps when the clock is set.
uint64_t GetTickMs();

/// The milliseconds to add to a local time to get UTC: -7,200,000 two hours east of Greenwich.
int64_t GetLocalTimeOffsetMs();
