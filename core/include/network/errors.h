// The network layer's error codes, and its way of tracing. Transfers report failure by their result; only
// constructors and functions that connect throw.
#pragma once

#include <common/message.h>
#include <common/trace.h>

namespace Network
{

inline constexpr uint32_t FACILITY = 3;

/// The code of failures that have none of their own. Their messages tell them apart.
inline constexpr uint32_t NETWORK_ERROR = 0x30002;
/// An interruptible socket or a pipe could not get the descriptors that wake its waiters.
inline constexpr uint32_t STOPPER_CREATE_FAILED = 0x3042E;
inline constexpr uint32_t POLL_FAILED = 0x3042F;

inline constexpr Common::CodedMessage NET_OUT_OF_MEMORY{2, 1087};
/// These two have the parameter "pipeName".
inline constexpr Common::CodedMessage PIPE_OPEN_FAILED{0x3043C, 3470};
inline constexpr Common::CodedMessage PIPE_CONNECT_FAILED{0x3043D, 3351};

using Common::LEVEL_DIAGNOSTIC;
using Common::LEVEL_ERROR;
using Common::LEVEL_NOTICE;

inline void Trace(int32_t level, const char* text, uint32_t code = 0)
{
  Common::TraceNarrowText(level, FACILITY, code, text);
}

} // namespace Network
