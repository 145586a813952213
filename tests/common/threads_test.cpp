#include <support/errors.h>
#include <support/process.h>

#include <common/condition.h>
#include <common/event.h>
#include <common/thread.h>
#include <common/tls.h>

#include <csignal>
#include <future>
#include <random>
#include <thread>

#include <sys/syscall.h>

namespace
{

using namespace Common;
using namespace Testing;
using testing::ElementsAre;
using testing::EndsWith;

/// Starts a wait on another thread, and returns once that thread sleeps in the kernel.
std::future<bool> Blocked(Event& event)
{
  std::atomic<pid_t> waiter = 0;
  auto released = std::async(std::launch::async, [&event, &waiter] {
    waiter = gettid();
    return event.Wait(PatienceMs);
  });
  EXPECT_TRUE(Eventually([&] { return IsSleeping(waiter); }));
  return released;
}

/// Has several threads count under the lock, nested, while `meanwhile` runs.
void ExpectExclusion(RecursiveLock& lock, const std::function<void()>& meanwhile)
{
  constexpr int rounds = 300;
  int count = 0;
  {
    std::vector<std::jthread> threads(4);
    for (std::jthread& thread : threads)
    {
      thread = std::jthread([&] {
        for (int i = 0; i < rounds; ++i)
        {
          const ScopedLock outer(lock);
          const int seen = count;
          {
            const ScopedLock inner(lock);
          }
          count = seen + 1;
        }
      });
    }
    meanwhile();
  }
  EXPECT_EQ(count, 4 * rounds);
}

TEST(RecursiveLock, ExcludesAndWakesEveryWaiterBeforeDuringAndAfterItsDestruction)
{
  for (int i = 0; i < 30; ++i)
  {
    // As a static one: zeros, with no constructor run.
    alignas(RecursiveLock) char storage[sizeof(RecursiveLock)] = {};
    auto& lock = *reinterpret_cast<RecursiveLock*>(storage);
    ExpectExclusion(lock, [] {});
    ExpectExclusion(lock, [&] { lock.~RecursiveLock(); });
    ExpectExclusion(lock, [] {});
  }
}

TEST(Mutex, IsRecursiveForItsOwnerOnly)
{
  Mutex mutex;
  const ScopedLock outer(mutex);
  ASSERT_TRUE(mutex.TryLock());
  mutex.Unlock();
  EXPECT_FALSE(std::async(std::launch::async, [&] { return mutex.TryLock(); }).get());

#ifndef __SANITIZE_THREAD__ // which rightly reports this itself
  std::thread([&] { mutex.Unlock(); }).join();
  EXPECT_THAT(TakeAssertions(),
              ElementsAre(EndsWith("non-owner thread!\", file core/common/unix/mutex_unix, line 51")));
#endif
}

TEST(Condition, EarlyWakeUpsNeitherEndNorProlongATimedWait)
{
  Mutex mutex;
  Condition condition;
  const std::jthread pest([&](const std::stop_token& stop) {
    while (!stop.stop_requested())
      condition.NotifyAll();
  });
  const ScopedLock lock(mutex);
  int looks = 0;
  EXPECT_TRUE(condition.Wait(mutex, PatienceMs, [&] { return ++looks > 5; }));
  EXPECT_FALSE(condition.Wait(mutex, 20, [] { return false; }));
}

TEST(Condition, LosesNoNotificationAmongManyWaitersAndInterruptions)
{
  // Each item is notified once, to one of several waiters, and the next comes only once it is taken: a notification
  // that woke nobody would leave the item until a waiter's deadline.
  constexpr int consumers = 8, producers = 3, itemsEach = 3000;
  constexpr uint32_t deadlineMs = 5000;
  Mutex mutex;
  Condition filled, drained;
  int items = 0, taken = 0;
  bool done = false;
  std::atomic<int> missed = 0;
  std::vector<pthread_t> waiting;
  std::vector<std::jthread> threads;
  for (int i = 0; i < consumers; ++i)
  {
    threads.emplace_back([&] {
      const ScopedLock lock(mutex);
      waiting.push_back(pthread_self());
      for (;;)
      {
        if (!filled.Wait(mutex, deadlineMs, [&] { return items > 0 || done; }))
          ++missed;
        if (items == 0 && done)
          return;
        if (items == 0)
          continue;
        --items;
        ++taken;
        drained.NotifyOne();
      }
    });
  }
  {
    std::vector<std::jthread> making;
    for (int i = 0; i < producers; ++i)
    {
      making.emplace_back([&, i] {
        for (int item = 0; item < itemsEach; ++item)
        {
          const ScopedLock lock(mutex);
          if (!drained.Wait(mutex, deadlineMs, [&] { return items == 0; }))
            ++missed;
          ++items;
          // Both ways: while holding the lock, and after letting it go.
          if (i == 0)
            filled.NotifyOne();
          else
          {
            const ScopedUnlock unlock(mutex);
            filled.NotifyOne();
          }
        }
      });
    }
    // Signals whose handler returns end the waits in the kernel early.
    struct sigaction action = {};
    struct sigaction old = {};
    action.sa_handler = [](int) {};
    ASSERT_EQ(sigaction(SIGUSR2, &action, &old), 0);
    for (int round = 0; round < 200; ++round)
    {
      {
        const ScopedLock lock(mutex);
        for (const pthread_t thread : waiting)
          pthread_kill(thread, SIGUSR2);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    making.clear();
    sigaction(SIGUSR2, &old, nullptr);
  }
  {
    const ScopedLock lock(mutex);
    done = true;
  }
  filled.NotifyAll();
  threads.clear();
  EXPECT_EQ(taken, producers * itemsEach);
  EXPECT_EQ(missed, 0);
}

TEST(Event, AutomaticResetReleasesOneWaiterAtATime)
{
  Event event(false, true);
  event.Set();
  EXPECT_TRUE(event.Wait(0));
  EXPECT_FALSE(event.Wait(0));
  EXPECT_FALSE(event.Wait(1));

  auto first = Blocked(event);
  auto second = Blocked(event);
  event.Set();
  EXPECT_FALSE(event.Wait(0));
  EXPECT_TRUE(first.get());
  EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  event.Set();
  EXPECT_TRUE(second.get());
}

TEST(Event, ManualResetReleasesAllWaitersEvenWhenResetAtOnce)
{
  Event event(true, false);
  auto first = Blocked(event);
  auto second = Blocked(event);
  event.Set();
  EXPECT_TRUE(event.Wait(0) && event.Wait(0));
  event.Reset();
  EXPECT_TRUE(first.get() && second.get());
  EXPECT_FALSE(event.Wait(0));
}

uint32_t WaitThenReturnSeven(void* event)
{
  static_cast<Event*>(event)->Wait();
  return 7;
}

TEST(Thread, IsWaitedForWithOrWithoutALimit)
{
  Event go(true, false);
  Thread thread(WaitThenReturnSeven, &go);
  std::jthread otherWaiter([&] { thread.Wait(); });
  EXPECT_FALSE(thread.Wait(10));
  EXPECT_EQ(thread.GetExitCode(), 0xFFFFFFFF);
  // The default policy has a single priority.
  thread.SetPriority(3);
  EXPECT_EQ(thread.GetPriority(), 0U);

  go.Set();
  EXPECT_TRUE(thread.Wait(PatienceMs));
  EXPECT_EQ(thread.GetExitCode(), 7U);
  EXPECT_EQ(thread.GetHandle(), 0U);
  EXPECT_EQ(thread.GetPriority(), 2U);
  EXPECT_THAT(TakeAssertions(), ElementsAre(EndsWith("Data->Handle, file core/common/unix/thread_unix, line 272")));
}

TEST(Thread, LevelsSpanARealTimePolicy)
{
  Event go(true, false);
  Thread thread(WaitThenReturnSeven, &go);
  sched_param parameters{1};
  const bool allowed = pthread_setschedparam(thread.GetHandle(), SCHED_RR, &parameters) == 0;
  for (uint32_t level = 0; allowed && level < 4; ++level)
  {
    thread.SetPriority(level);
    int policy = 0;
    pthread_getschedparam(thread.GetHandle(), &policy, &parameters);
    EXPECT_EQ(parameters.sched_priority, (std::array{1, 49, 50, 99}[level]));
    EXPECT_EQ(thread.GetPriority(), level);
  }
  go.Set();
  thread.Wait();
  if (!allowed)
    GTEST_SKIP() << "Real-time scheduling is not allowed here.";
}

TEST(Thread, StartsWithSignalsBlockedAndLeavesItsCreatorAlone)
{
  const Thread::Routine blocksTerm = [](void*) -> uint32_t {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGTERM);
  };
  Thread thread(blocksTerm, nullptr);
  thread.Wait();
  EXPECT_EQ(thread.GetExitCode(), 1U);
  EXPECT_EQ(blocksTerm(nullptr), 0U);
}

TEST(Thread, IsTerminatedFromOutsideOrByItself)
{
  std::atomic<bool> running = false;
  Thread stuck(
    [](void* flag) -> uint32_t {
      *static_cast<std::atomic<bool>*>(flag) = true;
      // No cancellation point, so only asynchronous cancellation ends this.
      while (true)
        syscall(SYS_pause);
    },
    &running);
  ASSERT_TRUE(Eventually([&] { return running.load(); }));
  stuck.Terminate();
  EXPECT_EQ(stuck.GetHandle(), 0U);
  EXPECT_TRUE(stuck.Wait(0));

  std::promise<Thread*> self;
  Thread quitting(
    [](void* promise) -> uint32_t {
      Thread* thread = static_cast<std::promise<Thread*>*>(promise)->get_future().get();
      thread->Terminate();
      return 1;
    },
    &self);
  self.set_value(&quitting);
  EXPECT_TRUE(quitting.Wait(PatienceMs));
  EXPECT_EQ(quitting.GetExitCode(), 0xFFFFFFFF);
}

TEST(Thread, TerminatedInAWaitLeavesTheEventWhole)
{
  struct Shared
  {
    Event Awaited{false, false};
    std::atomic<pid_t> Waiter = 0;
  } shared;
  Thread waiting(
    [](void* data) -> uint32_t {
      auto& shared = *static_cast<Shared*>(data);
      shared.Waiter = gettid();
      shared.Awaited.Wait();
      return 0;
    },
    &shared);
  ASSERT_TRUE(Eventually([&] { return shared.Waiter != 0 && IsSleeping(shared.Waiter); }));
  waiting.Terminate();
  // The cancelled wait has left the event's list and its lock, so the next one gets the event.
  shared.Awaited.Set();
  EXPECT_TRUE(shared.Awaited.Wait(0));
}

/// What the routines below wait on, changed all the time by another thread.
struct Waited
{
  Event Automatic{false, false};
  Event Manual{true, false};
  Mutex Guard;
  Condition Changed;
  uint32_t Changes = 0; ///< Under Guard.
};

/// For a routine that a cancel may strike anywhere: it has nothing to clean up, and is left to the sanitizers, whose
/// instrumentation would give it cleanups of their own.
#define CANCELLABLE_ANYWHERE __attribute__((noinline, no_sanitize("address", "thread")))

CANCELLABLE_ANYWHERE uint32_t WaitOnEvents(void* data)
{
  auto& waited = *static_cast<Waited*>(data);
  for (uint32_t i = 0;; ++i)
  {
    static_cast<void>(waited.Automatic.Wait(i % 3));
    static_cast<void>(waited.Manual.Wait(i % 2));
    if (i % 4 == 0)
      waited.Automatic.Wait();
  }
}

[[gnu::noinline]] void WaitForChanges(Waited& waited)
{
  const ScopedLock lock(waited.Guard);
  for (uint32_t i = 0;; ++i)
  {
    const uint32_t seen = waited.Changes;
    static_cast<void>(
      waited.Changed.Wait(waited.Guard, i % 2 == 0 ? INFINITE : 1, [&] { return waited.Changes != seen; }));
  }
}

/// As a routine that bears Terminate holds a mutex: under deferred cancellation, which the wait still ends.
CANCELLABLE_ANYWHERE uint32_t WaitOnTheCondition(void* data)
{
  pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
  WaitForChanges(*static_cast<Waited*>(data));
  return 0;
}

TEST(Thread, TerminatedAtAnyMomentOfAWaitEndsAndLeavesWhatItWaitedOnWhole)
{
  // In a child of its own, which a cancel that finds nothing to unwind from ends.
  const auto terminateAtRandom = [] {
    Waited waited;
    std::atomic<bool> stop = false;
    std::thread changing([&] {
      for (uint32_t i = 0; !stop; ++i)
      {
        waited.Automatic.Set();
        waited.Manual.Set();
        waited.Manual.Reset();
        {
          const ScopedLock lock(waited.Guard);
          ++waited.Changes;
        }
        if (i % 2 == 0)
          waited.Changed.NotifyOne();
        else
          waited.Changed.NotifyAll();
      }
    });
    std::minstd_rand random(std::random_device{}());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    int terminated = 0;
    for (; terminated < 4000 && std::chrono::steady_clock::now() < end; ++terminated)
    {
      Thread thread(terminated % 2 == 0 ? WaitOnEvents : WaitOnTheCondition, &waited);
      const auto moment = std::chrono::steady_clock::now() + std::chrono::nanoseconds(random() % 100'000);
      while (std::chrono::steady_clock::now() < moment)
        continue;
      thread.Terminate();
      if (thread.GetHandle() != 0)
        return 1;
    }
    stop = true;
    changing.join();

    // No waiter is left in the events' lists, or their destructors would say so, and each releases as before.
    waited.Automatic.Reset();
    waited.Automatic.Set();
    waited.Manual.Set();
    if (!waited.Automatic.Wait(0) || waited.Automatic.Wait(0) || !waited.Manual.Wait(0))
      return 2;
    // The mutex is free, and the condition wakes the next waiter.
    std::atomic<bool> woken = false;
    std::atomic<pid_t> next = 0;
    std::thread waiting([&] {
      next = gettid();
      const ScopedLock lock(waited.Guard);
      woken = waited.Changed.Wait(waited.Guard, PatienceMs, [&] { return waited.Changes == 0; });
    });
    const bool asleep = Eventually([&] { return next != 0 && IsSleeping(next); });
    {
      const ScopedLock lock(waited.Guard);
      waited.Changes = 0;
    }
    waited.Changed.NotifyOne();
    waiting.join();
    return asleep && woken && TakeAssertions().empty() ? 0 : 3;
  };
  const ForkTally tally = ForkWhileBusy(
    0, [] {}, terminateAtRandom, 1, std::chrono::seconds(60));
  EXPECT_EQ(tally.Hangs, 0);
  EXPECT_EQ(tally.Failures, 0);
}

[[gnu::noinline]] void WaitBriefly()
{
  Event never(true, false);
  static_cast<void>(never.Wait(1));
  Mutex guard;
  Condition changed;
  const ScopedLock lock(guard);
  static_cast<void>(changed.Wait(guard, 1, [] { return false; }));
}

CANCELLABLE_ANYWHERE uint32_t WaitBrieflyThenSpin(void* flag)
{
  WaitBriefly();
  *static_cast<std::atomic<bool>*>(flag) = true;
  while (true)
    asm volatile("");
}

TEST(Thread, IsTerminatedWithoutACancellationPointAfterItsWaits)
{
  // The waits leave the routine's cancellation asynchronous, as they found it.
  std::atomic<bool> running = false;
  Thread spinning(WaitBrieflyThenSpin, &running);
  ASSERT_TRUE(Eventually([&] { return running.load(); }));
  spinning.Terminate();
  EXPECT_EQ(spinning.GetHandle(), 0U);
}

/// The first waiter on an automatic-reset event, which Terminate cancels in the wait, or just after a Set released it.
struct FirstWaiter
{
  Event Awaited{false, false};
  Event Never{true, false};
  std::atomic<pid_t> Waiter = 0;
  std::atomic<bool> Released = false;
};

CANCELLABLE_ANYWHERE uint32_t WaitFirst(void* data)
{
  auto& first = *static_cast<FirstWaiter*>(data);
  // So that it is cancelled only in the waits, and tells whether the first released it.
  pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
  first.Waiter = gettid();
  first.Released = first.Awaited.Wait(PatienceMs);
  first.Never.Wait();
  return 0;
}

TEST(Thread, TerminatedInAWaitHandsTheSetThatReleasedItOn)
{
  const auto terminateAfterASet = [] {
    std::minstd_rand random(std::random_device{}());
    for (int round = 0; round < 200; ++round)
    {
      FirstWaiter first;
      Thread thread(WaitFirst, &first);
      if (!Eventually([&] { return first.Waiter != 0 && IsSleeping(first.Waiter); }))
        return 1;
      std::atomic<pid_t> next = 0;
      auto second = std::async(std::launch::async, [&] {
        next = gettid();
        return first.Awaited.Wait(PatienceMs);
      });
      if (!Eventually([&] { return next != 0 && IsSleeping(next); }))
        return 1;
      first.Awaited.Set();
      const auto moment = std::chrono::steady_clock::now() + std::chrono::nanoseconds(random() % 20'000);
      while (std::chrono::steady_clock::now() < moment)
        continue;
      thread.Terminate();
      // The Set went to one of the two.
      if (first.Released)
        first.Awaited.Set();
      if (second.wait_for(std::chrono::seconds(5)) != std::future_status::ready || !second.get())
        return 2;
    }
    return 0;
  };
  const ForkTally tally = ForkWhileBusy(
    0, [] {}, terminateAfterASet, 1, std::chrono::seconds(60));
  EXPECT_EQ(tally.Hangs, 0);
  EXPECT_EQ(tally.Failures, 0);
}

TEST(Thread, RunsOnWhenItsObjectIsDestroyedUnwaited)
{
  static Event go(true, false);
  static std::atomic<bool> done;
  go.Reset();
  done = false;
  {
    const Thread thread([](void*) -> uint32_t { return done = go.Wait(PatienceMs); }, nullptr);
  }
  EXPECT_THAT(TakeAssertions(), ElementsAre(EndsWith("thread_unix, line 126")));
  go.Set();
  EXPECT_TRUE(Eventually([] { return done.load(); }));
}

TEST(ThreadLocalSlot, KeepsAValuePerThreadAndTellsZeroFromNothing)
{
  ThreadLocalSlot slot(5);
  slot.SetThreadLocalValue(0);
  EXPECT_EQ(slot.GetThreadLocalValue(), 0U);
  EXPECT_EQ(std::async(std::launch::async, [&] { return slot.GetThreadLocalValue(); }).get(), 5U);

  EXPECT_EQ(Tls::Get(Tls::OUT_OF_INDEXES), nullptr);
  EXPECT_FALSE(Tls::Free(Tls::OUT_OF_INDEXES));
  EXPECT_THAT(TakeAssertions(), ElementsAre(EndsWith("tls_unix, line 35"), EndsWith("tls_unix, line 29")));
}

} // namespace
