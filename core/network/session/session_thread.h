// What the two threads of a session have in common.
#pragma once

#include <network/errors.h>

#include <common/thread.h>

#include <memory>
#include <new>

namespace Network
{

inline constexpr Common::SourceUnit SessionUnit{"core/network/session"};

/// Traces and throws NET_OUT_OF_MEMORY when the system has no thread to give.
inline std::unique_ptr<Common::Thread> StartSessionThread(Common::Thread::Routine routine, void* argument)
{
  auto thread = std::make_unique<Common::Thread>(routine, argument);
  if (thread->GetHandle())
    return thread;

  const Common::Error error(NET_OUT_OF_MEMORY, SessionUnit.Here("Initialize"));
  Common::TraceError(LEVEL_NOTICE, error);
  throw error;
}

/// Runs work that has no caller to throw to. Returns whether it came to its end.
template <typename Work>
bool RunAndTraceFailure(Work work, Common::ErrorLocation location)
{
  try
  {
    work();
    return true;
  }
  catch (const Common::Error& error)
  {
    Common::TraceError(LEVEL_NOTICE, error);
  }
  catch (const std::bad_alloc&)
  {
    Common::TraceError(LEVEL_NOTICE, Common::Error(NET_OUT_OF_MEMORY, location));
  }
  return false;
}

} // namespace Network
