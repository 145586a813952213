#include <common/event.h>

#include "cancellable.h"

#include <common/condition.h>
#include <common/owned.h>
#include <common/source_unit.h>

#include <cerrno>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Common
{
namespace
{

constexpr SourceUnit Unit{"core/common/unix/event_unix"};

/// The one place in a wait where a cancel strikes: the kernel's wait, under asynchronous cancellation, in a frame that
/// has nothing to clean up. Wherever in here the cancel lands, the thread unwinds through the call into the cleanups
/// of its caller, which runs under deferred cancellation and so nowhere else. Returns 0 or an errno value.
CANCELLABLE_ANYWHERE int WaitInTheKernel(std::atomic<uint32_t>& word, uint32_t expected, const timespec* deadline)
{
  // Acts at once on a cancel that came before.
  pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
  // An absolute deadline on the monotonic clock, as FUTEX_CLOCK_REALTIME is not given.
  const long result =
    syscall(SYS_futex, &word, FUTEX_WAIT_BITSET_PRIVATE, expected, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
  const int failure = result == 0 ? 0 : errno;
  pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
  return failure;
}

} // namespace

timespec Condition::DeadlineAfter(uint32_t milliseconds)
{
  constexpr long nanosecondsPerSecond = 1'000'000'000;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long nanoseconds = now.tv_nsec + long{milliseconds} * 1'000'000;
  return {now.tv_sec + nanoseconds / nanosecondsPerSecond, nanoseconds % nanosecondsPerSecond};
}

CANCELLABLE_ANYWHERE int Condition::DeferCancellation()
{
  int type = PTHREAD_CANCEL_DEFERRED;
  pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &type);
  return type;
}

CANCELLABLE_ANYWHERE void Condition::RestoreCancellation(int type)
{
  pthread_setcanceltype(type, nullptr);
}

bool Condition::Block(Mutex& mutex, const timespec* deadline)
{
  // Both are sequentially consistent, as are the notifier's: either it sees this waiter or the kernel sees its
  // notification.
  const uint32_t generation = Generation.load();
  ++Waiters;
  mutex.Unlock();
  int failure = 0;
  {
    // Also when a Terminate cancels the thread in the kernel's wait: what unwinds it then expects to hold the mutex,
    // and a notification that woke it is for a waiter that goes on waiting.
    struct Relock
    {
      Relock(Condition& waited, Mutex& held) : Waited(waited), Held(held) {}
      Relock(const Relock&) = delete;
      Relock& operator=(const Relock&) = delete;
      ~Relock()
      {
        --Waited.Waiters;
        if (Cancelled)
          Waited.NotifyOne();
        Held.Lock();
      }
      Condition& Waited;
      Mutex& Held;
      bool Cancelled = true;
    } relock(*this, mutex);
    failure = WaitInTheKernel(Generation, generation, deadline);
    relock.Cancelled = false;
  }
  if (failure == ETIMEDOUT)
    return false;
  return Unit.Assert(failure == 0 || failure == EAGAIN || failure == EINTR,
                     "res == 0 || !\"pthread_cond_wait() failed\"", 103);
}

void Condition::Notify(int count)
{
  ++Generation;
  if (Waiters.load() != 0)
    syscall(SYS_futex, &Generation, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

/// One blocked Wait, which is in the event's list for as long as it lives. The event's mutex guards it.
struct Event::EventWaiter
{
  explicit EventWaiter(Event& event) : Owner(event) { LinkTo(nullptr) = this; }
  ~EventWaiter()
  {
    LinkTo(this) = Next;
    // A waiter that a Terminate cancelled after a Set released it hands that Set on.
    if (Released && !Returned && !Owner.ManualReset)
      Owner.Set();
  }

  EventWaiter*& LinkTo(const EventWaiter* waiter)
  {
    EventWaiter** link = &Owner.Waiters;
    while (*link != waiter)
      link = &(*link)->Next;
    return *link;
  }

  Event& Owner;
  EventWaiter* Next = nullptr;
  Condition Changed;
  bool Released = false;
  bool Returned = false;
};

Event::~Event()
{
  const ScopedLock lock(Guard);
  Unit.Assert(!Waiters, "EVENT_DATA.Waiters->empty() || !\"Destroying Event which is being Wait()'ed for\"", 191);
}

void Event::Set()
{
  const ScopedLock lock(Guard);
  Signaled = true;
  for (EventWaiter* waiter = Waiters; waiter && Signaled; waiter = waiter->Next)
  {
    if (waiter->Released)
      continue;
    waiter->Released = true;
    waiter->Changed.NotifyOne();
    Signaled = ManualReset;
  }
}

void Event::Reset()
{
  const ScopedLock lock(Guard);
  Signaled = false;
}

CANCELLABLE_ANYWHERE bool Event::Wait(uint32_t milliseconds)
{
  // A cancel strikes in here only in the kernel's wait, from where the thread unwinds and leaves the event whole. So
  // this frame has nothing to clean up: one that comes meanwhile strikes as the type is restored.
  const int type = Condition::DeferCancellation();
  const bool released = WaitDeferred(milliseconds);
  Condition::RestoreCancellation(type);
  return released;
}

bool Event::WaitDeferred(uint32_t milliseconds)
{
  const bool released = WaitLocked(milliseconds);
  if (released && !ManualReset)
  {
    // A cancel that came while the thread woke strikes here, still able to hand the Set on. Once the caller's type of
    // cancellation is restored, it would strike as the wait returns and take the Set with it.
    ScopeExit handOn([this] { Set(); });
    pthread_testcancel();
    handOn.Dismiss();
  }
  return released;
}

bool Event::WaitLocked(uint32_t milliseconds)
{
  const ScopedLock lock(Guard);
  if (Signaled)
  {
    Signaled = ManualReset;
    return true;
  }
  if (milliseconds == 0)
    return false;

  EventWaiter waiter(*this);
  auto ready = [&] { return waiter.Released; };
  const bool released = waiter.Changed.WaitDeferred(Guard, milliseconds, ready);
  waiter.Returned = true;
  Unit.Assert(milliseconds != INFINITE || released, "millisec != ~0U || result", 273);
  return released;
}

CANCELLABLE_ANYWHERE void Event::Wait()
{
  static_cast<void>(Wait(INFINITE));
}

} // namespace Common
