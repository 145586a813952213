// What the stand-in logging library offers the stand-in host beyond its interface.
#pragma once

#include <common/error.h>

namespace StandIn
{

/// The lowest level that is printed: KORVANE_HOST_TRACE_LEVEL, or else, and for what is no 32-bit number, 4.
int32_t GetTraceLevel();

/// The chain in UTF-8, a record a line, with control characters shown as escapes.
std::string DescribeError(const Common::Error& error);

} // namespace StandIn
