#include <common/fork.h>

#include <algorithm>
#include <utility>

namespace Common
{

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
    // A thread that forks while it holds a lock, from a callback, may wait only for those after it in the order: one
    // before it may be held by a thread that waits for the one it holds.
    int highest = -1;
    InOrder([&](const ForkHandling& handling) {
      if (handling.HeldByCaller() != 0)
        highest = std::max(highest, static_cast<int>(handling.Rank));
    });
    InOrder([&](const ForkHandling& handling) { handling.Take(static_cast<int>(handling.Rank) > highest); });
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

void ForkHandling::Take(bool mayWait) const
{
  // The caller's own hold always succeeds, and never waits.
  mayWait = mayWait && Waits == ForkWait::Wait;
  bool taken = false;
  if (MutexLock)
    taken = !MutexLock->Destroyed() && (mayWait ? (MutexLock->Lock(), true) : MutexLock->TryLock());
  else if (Recursive)
    taken = mayWait ? (Recursive->Lock(), true)
                    : (Waits == ForkWait::Wait || Recursive->HeldByCaller() != 0) && Recursive->TryLock();
  if (taken)
    TakenBy.store(pthread_self());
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
  const bool taken = pthread_equal(TakenBy.exchange(0), pthread_self());
  if (MutexLock && !MutexLock->Destroyed())
    MutexLock->ResetInChild(taken);
  else if (Recursive)
    Recursive->ResetInChild(Recursive->HeldByCaller() - (taken ? 1 : 0));
}

} // namespace Common
