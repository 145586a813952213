// Waiting for a change of state that a Mutex guards.
//
//   const Common::ScopedLock lock(Guard);
//   if (!Changed.Wait(Guard, 500, [&] { return !Queue.empty(); }))
//     return TimedOut;
#pragma once

#include <common/mutex.h>
#include <common/types.h>

#include <atomic>
#include <ctime>

namespace Common
{

/// A notification that finds nobody waiting costs no system call, nor does taking the mutex again after a wait.
/// (A waiter woken from pthread_cond_wait takes its mutex as if others wanted it too, and so wakes nobody on leaving.)
class Condition
{
public:
  constexpr Condition() = default;
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;
  ~Condition() = default;

  void NotifyOne() { Notify(1); }
  void NotifyAll() { Notify(WakeAll); }

  /// Blocks until `ready()` or the time-out, and returns the last `ready()`. The caller holds `mutex` exactly once.
  /// Neither an early wake-up nor a change of the clock moves the deadline.
  ///
  /// A cancel (Thread::Terminate) strikes in here only while the thread sleeps in the kernel, even under asynchronous
  /// cancellation, which the wait defers meanwhile: the thread then unwinds holding `mutex`, and hands on to another
  /// waiter a notification that it may have taken. So the wait is a cancellation point also for a thread that defers
  /// cancellation while it holds `mutex`, as a routine that can bear Terminate does.
  template <typename Predicate>
  bool Wait(Mutex& mutex, uint32_t milliseconds, Predicate ready)
  {
    const int type = DeferCancellation();
    bool result = false;
    try
    {
      result = WaitDeferred(mutex, milliseconds, ready);
    }
    catch (...)
    {
      RestoreCancellation(type);
      throw;
    }
    // A cancel that came meanwhile strikes here, with the wait over.
    RestoreCancellation(type);
    return result;
  }

private:
  friend class Event;

  static constexpr int WakeAll = 1 << 30;

  /// Returns the type of cancellation to restore.
  static int DeferCancellation();
  static void RestoreCancellation(int type);

  template <typename Predicate>
  bool WaitDeferred(Mutex& mutex, uint32_t milliseconds, Predicate& ready)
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

  static timespec DeadlineAfter(uint32_t milliseconds);
  /// Returns false once the deadline has passed. It may return early for no reason. Only under deferred cancellation.
  bool Block(Mutex& mutex, const timespec* deadline);
  void Notify(int count);

  /// Changes with every notification, so that one that comes after a waiter looked is never missed.
  std::atomic<uint32_t> Generation = 0;
  std::atomic<uint32_t> Waiters = 0;
};

} // namespace Common
