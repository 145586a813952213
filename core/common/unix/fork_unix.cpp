#include <common/fork.h>

#include <algorithm>
#include <utility>

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace Common
{
namespace
{

/// The last rank whose holder may take another registered lock.
constexpr LockRank LastNesting = LockRank::KeyFile;

} // namespace

/// Registrations are only ever added, at the front, and a fork goes through those that it finds at its start.
class ForkHandling::Registry
{
public:
  static void Add(ForkHandling& handling)
  {
    handling.Next = First.load();
    while (!First.compare_exchange_weak(handling.Next, &handling))
      continue;
    if (!HandlersInstalled.exchange(true))
      pthread_atfork(Prepare, InParent, InChild);
  }

private:
  /// Goes through those that are there by now. One added after a fork's prepare is neither taken nor held by it.
  template <typename Action>
  static void InOrder(Action action)
  {
    const ForkHandling* const first = First.load();
    for (auto rank = static_cast<int>(LockRank::Browser); rank <= static_cast<int>(LockRank::InternedStrings); ++rank)
    {
      for (const ForkHandling* handling = first; handling; handling = handling->Next)
      {
        if (handling->Rank == static_cast<LockRank>(rank))
          action(*handling);
      }
    }
  }

  static void Prepare()
  {
    int highest = -1;
    InOrder([&](const ForkHandling& handling) {
      if (handling.HeldByCaller() != 0)
        highest = std::max(highest, static_cast<int>(handling.Rank));
    });
    InOrder([&](const ForkHandling& handling) {
      // A thread that forks while it holds a lock, as from a callback, takes those before it too. A holder of one that
      // nests may wait for the lock that the forking thread holds, so that one is only tried; the rest nest in none.
      if (static_cast<int>(handling.Rank) > highest || handling.Rank > LastNesting)
        handling.Take();
      else if (!handling.TryTake() && handling.Waits == ForkWait::Wait && (handling.MutexLock || handling.Recursive))
        TakeWhileItsHolderGoesOn(handling);
    });
  }

  /// Tries a lock for as long as its holder may still release it: gives up once it has held the lock for a while
  /// and another thread waits for a lock that the forking thread holds, since that one may be the holder; or after a
  /// long while, as the holder may wait for a lock that no registration sees, or others may keep taking it in turn.
  static void TakeWhileItsHolderGoesOn(const ForkHandling& handling)
  {
    constexpr int64_t graceNs = 50'000'000, patienceNs = 2'000'000'000;
    uint64_t holder = handling.Holder();
    const int64_t start = NowNs();
    int64_t since = start;
    while (!handling.TryTake())
    {
      const int64_t now = NowNs();
      if (const uint64_t current = handling.Holder(); current != holder)
      {
        holder = current;
        since = now;
      }
      if (now - start > patienceNs || (now - since > graceNs && CallersLocksAwaited()))
        return;
      // Not nanosleep, a cancellation point.
      const timespec pause{0, 50'000};
      syscall(SYS_nanosleep, &pause, nullptr);
    }
  }

  static bool CallersLocksAwaited()
  {
    bool awaited = false;
    InOrder(
      [&](const ForkHandling& handling) { awaited = awaited || (handling.HeldByCaller() != 0 && handling.Awaited()); });
    return awaited;
  }

  static int64_t NowNs()
  {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000 + now.tv_nsec;
  }

  static void InParent()
  {
    InOrder([](const ForkHandling& handling) { handling.Release(); });
  }

  static void InChild()
  {
    InOrder([](const ForkHandling& handling) { handling.ResetInChild(); });
    InOrder([](const ForkHandling& handling) {
      if (handling.Mend)
        handling.Mend();
    });
  }

  static constinit std::atomic<const ForkHandling*> First;
  static constinit std::atomic<bool> HandlersInstalled;
};

constinit std::atomic<const ForkHandling*> ForkHandling::Registry::First = nullptr;
constinit std::atomic<bool> ForkHandling::Registry::HandlersInstalled = false;

ForkHandling::ForkHandling(LockRank rank, Mutex* mutex, RecursiveLock* lock, void (*mend)(), ForkWait wait)
  : MutexLock(mutex), Recursive(lock), Mend(mend), Rank(rank), Waits(wait)
{
  Registry::Add(*this);
}

ForkHandling::ForkHandling(Mutex& lock, LockRank rank) : ForkHandling(rank, &lock, nullptr, nullptr, ForkWait::Wait) {}

ForkHandling::ForkHandling(RecursiveLock& lock, LockRank rank, ForkWait wait)
  : ForkHandling(rank, nullptr, &lock, nullptr, wait)
{}

ForkHandling::ForkHandling(void (*mendInChild)(), LockRank rank)
  : ForkHandling(rank, nullptr, nullptr, mendInChild, ForkWait::Wait)
{}

int64_t ForkHandling::HeldByCaller() const
{
  return MutexLock ? MutexLock->HeldByCaller() : Recursive ? Recursive->HeldByCaller() : 0;
}

uint64_t ForkHandling::Holder() const
{
  return MutexLock ? MutexLock->Holder() : Recursive ? Recursive->Holder() : 0;
}

bool ForkHandling::Awaited() const
{
  return MutexLock ? MutexLock->Awaited() : Recursive && Recursive->Awaited();
}

void ForkHandling::Take() const
{
  if (Waits == ForkWait::DoNotWait)
  {
    static_cast<void>(TryTake());
    return;
  }
  bool taken = false;
  if (MutexLock)
    // One that is destroyed meanwhile answers EINVAL, and is not taken.
    taken = !MutexLock->Destroyed() && pthread_mutex_lock(&MutexLock->Handle) == 0;
  else if (Recursive)
  {
    Recursive->Lock();
    taken = true;
  }
  if (taken)
    TakenBy.store(pthread_self());
}

bool ForkHandling::TryTake() const
{
  bool taken = false;
  if (MutexLock)
    taken = !MutexLock->Destroyed() && MutexLock->TryLock();
  else if (Recursive)
    taken = (Waits == ForkWait::Wait || Recursive->HeldByCaller() != 0) && Recursive->TryLock();
  if (taken)
    TakenBy.store(pthread_self());
  return taken;
}

void ForkHandling::Release() const
{
  if (!pthread_equal(TakenBy.load(), pthread_self()))
    return;
  TakenBy.store(0);
  if (MutexLock)
    MutexLock->Unlock();
  else
    Recursive->Unlock();
}

void ForkHandling::ResetInChild() const
{
  // The forking thread keeps its identifier in the child.
  const pthread_t taker = TakenBy.exchange(0);
  const bool taken = pthread_equal(taker, pthread_self());
  // One that a fork in another thread took, and that this thread held only for it, guards nothing half changed.
  const bool takenForAnotherFork = taker != 0 && !taken &&
                                   (MutexLock   ? MutexLock->Handle.__data.__count
                                    : Recursive ? Recursive->Recursion
                                                : 0) == 1;
  if (MutexLock)
  {
    // One that the fork did not take stays as the parent's thread left it, held, over what it may have half changed.
    if ((taken || takenForAnotherFork) && !MutexLock->Destroyed())
      MutexLock->ResetInChild(taken);
  }
  else if (Recursive)
  {
    if (taken || takenForAnotherFork || Waits == ForkWait::DoNotWait)
      Recursive->ResetInChild(Recursive->HeldByCaller() - (taken ? 1 : 0));
    else
      Recursive->AbandonInChild();
  }
}

} // namespace Common
