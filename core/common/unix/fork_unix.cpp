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
  template <typename Action>
  static void InOrder(Action action)
  {
    for (auto rank = static_cast<int>(LockRank::Browser); rank <= static_cast<int>(LockRank::InternedStrings); ++rank)
    {
      for (const ForkHandling* handling = Forking; handling; handling = handling->Next)
      {
        if (handling->Rank == static_cast<LockRank>(rank))
          action(*handling);
      }
    }
  }

  static void Prepare()
  {
    Forking = First.load();
    // A thread that forks while it holds a lock, from a callback, may wait only for those after it in the order: one
    // before it may be held by a thread that waits for the one it holds.
    int highest = -1;
    InOrder([&](const ForkHandling& handling) {
      if ((handling.Depth = handling.HeldByCaller()) != 0)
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
  static constinit const ForkHandling* Forking;
};

constinit std::atomic<const ForkHandling*> ForkHandling::Registry::First = nullptr;
constinit std::atomic<bool> ForkHandling::Registry::HandlersInstalled = false;
constinit const ForkHandling* ForkHandling::Registry::Forking = nullptr;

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
  if (MutexLock)
    Taken = mayWait ? (MutexLock->Lock(), true) : MutexLock->TryLock();
  else if (Recursive)
    Taken = mayWait ? (Recursive->Lock(), true) : (Depth != 0 || Waits == ForkWait::Wait) && Recursive->TryLock();
}

void ForkHandling::Release() const
{
  if (!std::exchange(Taken, false))
    return;
  if (MutexLock)
    MutexLock->Unlock();
  else
    Recursive->Unlock();
}

void ForkHandling::ResetInChild() const
{
  const bool taken = std::exchange(Taken, false);
  if (MutexLock)
    MutexLock->ResetInChild(taken);
  else if (Recursive)
    Recursive->ResetInChild(Depth);
}

} // namespace Common
