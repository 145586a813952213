#include <common/event.h>

#include <common/condition.h>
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

/// syscall, which the C library declares as one that never throws, and so the compiler leaves the unwinding of a
/// thread that Terminate cancels in it no way to clean up after it. Through this pointer it can.
long (*volatile const MayUnwind)(long, ...) = syscall;

} // namespace

timespec Condition::DeadlineAfter(uint32_t milliseconds)
{
  constexpr long nanosecondsPerSecond = 1'000'000'000;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long nanoseconds = now.tv_nsec + long{milliseconds} * 1'000'000;
  return {now.tv_sec + nanoseconds / nanosecondsPerSecond, nanoseconds % nanosecondsPerSecond};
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
    // Also when a Terminate cancels the thread in the wait: what unwinds it then expects to hold the mutex.
    struct Relock
    {
      Relock(std::atomic<uint32_t>& count, Mutex& held) : Count(count), Held(held) {}
      Relock(const Relock&) = delete;
      Relock& operator=(const Relock&) = delete;
      ~Relock()
      {
        --Count;
        Held.Lock();
      }
      std::atomic<uint32_t>& Count;
      Mutex& Held;
    } const relock(Waiters, mutex);
    // An absolute deadline on the monotonic clock, as FUTEX_CLOCK_REALTIME is not given.
    const long result = MayUnwind(SYS_futex, &Generation, FUTEX_WAIT_BITSET_PRIVATE, generation, deadline, nullptr,
                                  FUTEX_BITSET_MATCH_ANY);
    failure = result == 0 ? 0 : errno;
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
  ~EventWaiter() { LinkTo(this) = Next; }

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

bool Event::Wait(uint32_t milliseconds)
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
  const bool released = waiter.Changed.Wait(Guard, milliseconds, [&] { return waiter.Released; });
  Unit.Assert(milliseconds != INFINITE || released, "millisec != ~0U || result", 273);
  return released;
}

void Event::Wait()
{
  static_cast<void>(Wait(INFINITE));
}

} // namespace Common
