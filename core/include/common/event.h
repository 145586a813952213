// A flag that threads wait for.
#pragma once

#include <common/mutex.h>
#include <common/types.h>

namespace Common
{

/// A manual-reset event releases every waiter and stays set until Reset. An automatic-reset event releases one, the
/// first to have come, and is then clear again. Any thread may call any operation, but the event must outlive its
/// waiters.
class Event
{
public:
  constexpr Event(bool manualReset, bool initiallySignaled) : ManualReset(manualReset), Signaled(initiallySignaled) {}
  ~Event();

  void Set();
  void Reset();

  /// Returns whether the event released the caller in time. 0 only looks. A Terminate that cancels the caller in the
  /// wait leaves the event whole, and hands a Set that had released the caller on to another waiter.
  [[nodiscard]] bool Wait(uint32_t milliseconds);
  void Wait();

private:
  struct EventWaiter;

  /// Wait, under deferred cancellation.
  [[gnu::noinline]] bool WaitDeferred(uint32_t milliseconds);
  bool WaitLocked(uint32_t milliseconds);

  Mutex Guard;
  EventWaiter* Waiters = nullptr; ///< In the order of their arrival.
  const bool ManualReset;
  bool Signaled;
};

} // namespace Common
