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

TEST(Fork, AThreadThatHoldsALockMayForkWhileAnotherWaitsForIt)
{
  // In a child of its own, so that a fork that waits for ever counts as a hang.
  const auto forkHoldingTheInnerLock = [] {
    // As from a callback: this thread holds the inner lock, and another, which holds the outer one, waits for it.
    Inner.Lock();
    Inner.Lock();
    Event outerTaken(true, false);
    std::thread waiter([&] {
      const ScopedLock outer(Outer);
      outerTaken.Set();
      const ScopedLock inner(Inner);
    });
    if (!outerTaken.Wait(PatienceMs))
      return 2;

    const ForkTally tally = ForkWhileBusy(
      0, [] {},
      [] {
        // This thread holds the inner lock as deeply as before, and the outer one is free.
        Inner.Unlock();
        Inner.Unlock();
        const bool innerFree = Inner.TryLock();
        Outer.Lock();
        Outer.Unlock();
        return innerFree && TakeAssertions().empty() ? 0 : 1;
      },
      3, 2s);
    Inner.Unlock();
    Inner.Unlock();
    waiter.join();
    return tally.Hangs == 0 && tally.Failures == 0 ? 0 : 3;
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
