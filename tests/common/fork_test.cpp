#include <support/errors.h>
#include <support/process.h>

#include <common/event.h>
#include <common/fork.h>
#include <common/logging_bind.h>
#include <common/owned.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <thread>
#include <vector>

#include <unistd.h>

namespace
{

using namespace Common;
using namespace Testing;
using namespace std::chrono_literals;

class CountingSink final : public TraceLogic
{
public:
  std::atomic<int> Records = 0;

private:
  void Trace(void*, int32_t, uint32_t, uint32_t, const char16_t*) override { ++Records; }
  void TraceError(void*, int32_t, const Error&) override { ++Records; }
  bool ReceivesAllLevels() const override { return true; }
  void Trace(int32_t, uint32_t, uint32_t, const char16_t*) override {}
  void Trace6(int32_t, uint32_t, uint32_t, int64_t, int64_t, uint32_t) override {}
  void Trace6(void*, int32_t, uint32_t, uint32_t, int64_t, int64_t, uint32_t) override {}
  void TraceError(int32_t, const Error&) override {}
};

/// Runs `work` in a child of its own, so that a lock left held counts as a hang of that child, not of this process.
void ExpectAChildOfItsOwnToEndWell(const std::function<int()>& work)
{
  const ForkTally tally = ForkWhileBusy(
    0, [] {}, work, 1, 10s);
  EXPECT_EQ(tally.Hangs, 0);
  EXPECT_EQ(tally.Failures, 0);
}

TEST(Fork, AChildForkedWhileOthersTraceTracesAndExits)
{
  SKIP_UNDER_ADDRESS_SANITIZER();
  // At exit it unregisters, in the child as in this process. Its records are below the host's level.
  static const Logging::Bind forward;
  CountingSink counting;
  RegisterTraceLogic(&counting);

  const ForkTally tally = ForkWhileBusy(
    2, [] { TraceText(LEVEL_DIAGNOSTIC, 3, 1, u"busy \u00E9"); },
    [&] {
      CountingSink own;
      RegisterTraceLogic(&own);
      TraceError(LEVEL_DIAGNOSTIC, Error(0x40011, "child", {}));
      UnregisterTraceLogic(&own);
      UnregisterTraceLogic(&counting);
      return own.Records == 1 ? 0 : 1;
    },
    ForksWhileBusy, 5s);
  EXPECT_EQ(tally.Hangs, 0) << "of " << tally.Forks;
  EXPECT_EQ(tally.Failures, 0);
  UnregisterTraceLogic(&counting);
  EXPECT_GT(counting.Records, 0);
}

// Two locks in the places of real ones, the outer one taken first.
constinit RecursiveLock Outer;
const ForkHandling OuterAtFork(Outer, LockRank::Browser);
constinit Mutex Inner;
const ForkHandling InnerAtFork(Inner, LockRank::KeyFile);

/// Two numbers that a thread changes one after the other under the outer lock.
constinit std::atomic<int> First = 0;
constinit std::atomic<int> Second = 0;

TEST(Fork, AThreadThatHoldsALateLockForksOnlyOnceTheEarlyOnesAreWhole)
{
  const auto forkHoldingTheInnerLock = [] {
    std::atomic<bool> stop = false;
    std::thread changing([&] {
      while (!stop)
      {
        const ScopedLock outer(Outer);
        ++First;
        for (int i = 0; i < 200; ++i)
          asm volatile("");
        ++Second;
      }
    });
    // As from a callback.
    const ScopedLock inner(Inner);
    const ForkTally tally = ForkWhileBusy(
      0, [] {},
      [] {
        // By _exit: the leak check at exit would count the semaphore that the child's lock leaves to the parent's
        // waiter.
        Outer.Lock();
        _exit(First == Second ? 0 : 1);
        return 1;
      },
      100, 5s);
    stop = true;
    changing.join();
    return tally.Hangs + tally.Failures == 0 ? 0 : 1;
  };
  ExpectAChildOfItsOwnToEndWell(forkHoldingTheInnerLock);
}

TEST(Fork, AThreadThatHoldsALateLockForksInTimeWhileOthersTakeAnEarlyOneInTurn)
{
  // In a child of its own, so that a fork that waits for ever counts as a hang.
  const auto forkWhileTheOuterLockPassesOn = [] {
    std::atomic<bool> stop = false;
    std::atomic<int> turns = 0;
    std::vector<std::thread> taking;
    for (int thread = 0; thread < 4; ++thread)
      taking.emplace_back([&] {
        for (; !stop; ++turns)
        {
          const ScopedLock outer(Outer);
          for (int i = 0; i < 2000; ++i)
            asm volatile("");
        }
      });
    while (turns < 1000)
      std::this_thread::yield();
    const ForkTally tally = [] {
      // As from a callback.
      const ScopedLock inner(Inner);
      // By _exit: the leak check at exit would count the semaphore of the outer lock, given up to its takers.
      return ForkWhileBusy(
        0, [] {},
        [] {
          _exit(0);
          return 0;
        },
        1, 5s);
    }();
    stop = true;
    for (std::thread& thread : taking)
      thread.join();
    return tally.Hangs + tally.Failures == 0 ? 0 : 1;
  };
  ExpectAChildOfItsOwnToEndWell(forkWhileTheOuterLockPassesOn);
}

TEST(Fork, AThreadThatHoldsALockMayForkWhileAnotherWaitsForIt)
{
  // In a child of its own, so that a fork that waits for ever counts as a hang.
  const auto forkHoldingTheInnerLock = [] {
    // As from a callback: this thread holds the inner lock, and another, which holds the outer one, has half changed
    // the numbers, and waits for it.
    Inner.Lock();
    Inner.Lock();
    std::atomic<pid_t> waiting = 0;
    std::thread waiter([&] {
      const ScopedLock outer(Outer);
      ++First;
      waiting = gettid();
      const ScopedLock inner(Inner);
      ++Second;
    });
    if (!Eventually([&] { return waiting != 0 && IsSleeping(waiting); }))
      return 2;

    // Each child ends only by the deadline: it finds the outer lock held, not free over the numbers half changed.
    const ForkTally tally = ForkWhileBusy(
      0, [] {},
      [] {
        // This thread holds the inner lock as deeply as before.
        Inner.Unlock();
        Inner.Unlock();
        if (!Inner.TryLock() || !TakeAssertions().empty())
          return 1;
        const ScopedLock outer(Outer);
        return 2;
      },
      3, 500ms);
    Inner.Unlock();
    Inner.Unlock();
    waiter.join();
    return tally.Hangs == 3 && tally.Failures == 0 && First == Second ? 0 : 3;
  };
  ExpectAChildOfItsOwnToEndWell(forkHoldingTheInnerLock);
}

TEST(Fork, TwoThreadsThatForkAtOnceLeaveEveryLockFree)
{
  // In a child of its own, so that a lock left held counts as a hang of the child, not of this process.
  const auto forkTwice = [] {
    Event innerHeld(true, false);
    std::atomic<bool> forking = false;
    const pid_t first = gettid();
    int secondsChild = -1;
    // The children leave by _exit: the sanitizers' checks at exit would take the other thread for one that was lost.
    //
    // As from a callback, this thread forks while it holds the inner lock, and the first fork waits for that lock
    // with the outer one taken.
    std::atomic<bool> firstForked = false;
    std::thread second([&] {
      // Not ended at the first fork, which would leave its child a thread that nobody joined.
      const ScopeExit waitForTheFirst([&] {
        while (!firstForked)
          std::this_thread::yield();
      });
      const ScopedLock inner(Inner);
      innerHeld.Set();
      while (!forking)
        std::this_thread::yield();
      if (!Eventually([&] { return IsSleeping(first); }))
        return;
      // The first fork holds the outer lock while it waits for the inner one. So this one leaves the outer lock to
      // it, and the child finds it free: a fork changes nothing under it.
      const pid_t child = fork();
      if (child == 0)
      {
        Inner.Unlock();
        const bool innerFree = Inner.TryLock();
        Outer.Lock();
        Outer.Unlock();
        _exit(innerFree ? 0 : 1);
      }
      secondsChild = child > 0 ? WaitForChild(child) : -1;
    });
    if (!innerHeld.Wait(PatienceMs))
    {
      firstForked = true;
      second.join();
      return 2;
    }
    forking = true;
    const pid_t firstsChild = fork();
    if (firstsChild == 0)
      _exit(0);
    firstForked = true;
    const int firstsStatus = firstsChild > 0 ? WaitForChild(firstsChild) : -1;
    second.join();
    if (firstsStatus != 0 || secondsChild != 0)
      return 3;

    // Neither fork may keep what the other took: a lock kept makes this a hang.
    std::thread([] {
      const ScopedLock outer(Outer);
      const ScopedLock inner(Inner);
    }).join();
    return 0;
  };
  ExpectAChildOfItsOwnToEndWell(forkTwice);
}

TEST(Fork, TakesNoLockThatRefusesToBeTaken)
{
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "The thread sanitizer rightly reports the lock of such a mutex itself.";
#endif
  // As one that another thread destroys between the fork's look and its lock: the C library then answers EINVAL.
  const auto forkWithARefusingLock = [] {
    alignas(Mutex) static unsigned char storage[sizeof(Mutex)];
    new (storage) Mutex;
    static const ForkHandling refusingAtFork(*reinterpret_cast<Mutex*>(storage), LockRank::UserCache);
    constexpr int noKind = 8;
    reinterpret_cast<pthread_mutex_t*>(storage)->__data.__kind = noKind;
    const ForkTally tally = ForkWhileBusy(
      0, [] {}, [] { return TakeAssertions().empty() ? 0 : 1; }, 1, 5s);
    return tally.Hangs == 0 && tally.Failures == 0 && TakeAssertions().empty() ? 0 : 1;
  };
  ExpectAChildOfItsOwnToEndWell(forkWithARefusingLock);
}

TEST(Fork, AForkAfterTheExitHandlersDestroyedALockReportsNothing)
{
  // As from an exit handler of the host's that runs after the runtime's statics are gone, or a destructor of a
  // library that was loaded before it.
  const auto forkAfterDestruction = [] {
    alignas(Mutex) static unsigned char storage[sizeof(Mutex)];
    auto* const destroyed = new (storage) Mutex;
    static const ForkHandling destroyedAtFork(*destroyed, LockRank::UserCache);
    destroyed->~Mutex();
    const ForkTally tally = ForkWhileBusy(
      0, [] {}, [] { return TakeAssertions().empty() ? 0 : 1; }, 1, 5s);
    return tally.Hangs == 0 && tally.Failures == 0 && TakeAssertions().empty() ? 0 : 1;
  };
  ExpectAChildOfItsOwnToEndWell(forkAfterDestruction);
}

} // namespace
