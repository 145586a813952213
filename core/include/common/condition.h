// Waiting for a change of state that a Mutex guards.
//
//   const Common::ScopedLock lock(Guard);
//   if (!Changed.Wait(Guard, 500, [&] { return !Queue.empty(); }))
//     return TimedOut;
#pragma once

#include <common/mutex.h>
#include <common/types.h>

#include <ctime>

namespace Common
{

class Condition
{
public:
  constexpr Condition() = default;
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;
  // Not pthread_cond_destroy, which frees nothing. In a forked child it would wait for ever for the parent's waiters.
  ~Condition() = default;

  void NotifyOne() { pthread_cond_signal(&Handle); }
  void NotifyAll() { pthread_cond_broadcast(&Handle); }

  /// Blocks until `ready()` or the time-out, and returns the last `ready()`. The caller holds `mutex` exactly once.
  /// Neither an early wake-up nor a change of the clock moves the deadline.
  template <typename Predicate>
  bool Wait(Mutex& mutex, uint32_t milliseconds, Predicate ready)
  {
    const bool limited = milliseconds != INFINITE;
    const timespec deadline = limited ? DeadlineAfter(milliseconds) : timespec{};
    while (!ready())
    {
      if (!Block(mutex, limited ? &deadline : nullptr))
        return ready();
    }
    return true;
  }

private:
  static timespec DeadlineAfter(uint32_t milliseconds);
  bool Block(Mutex& mutex, const timespec* deadline);

  pthread_cond_t Handle = PTHREAD_COND_INITIALIZER;
};

} // namespace Common
