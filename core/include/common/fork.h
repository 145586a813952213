// Fork handling for the process-wide locks. A forked child has only the thread that forked, but a copy of every lock,
// and one that another thread held would never be released there. So each process-wide lock is registered with its
// place in the lock order. A fork takes them all in that order, so that the child's copy of what they guard is whole,
// and the child finds each free again, or held by its one thread as deeply as that thread held it before. A thread
// that forks while it holds one takes those before it only while their holders go on: one whose holder may wait for
// it the child finds held for good, rather than free over what that holder was changing.
//
//   constinit Common::Mutex TableLock;
//   const Common::ForkHandling TableLockAtFork(TableLock, Common::LockRank::Table);
#pragma once

#include <common/mutex.h>

namespace Common
{

/// The process-wide locks, outermost first: a thread that holds one takes only those after it. Locks of one rank are
/// never held together.
enum class LockRank : uint8_t
{
  Browser,
  TlsStart,
  DhParameters,
  KeyFile,
  // None of the rest is taken while another of them is held.
  AddonProvider,
  Notification,
  LiveSockets,
  Orphans,
  TlsBio,
  Converter,
  UserCache,
  Tracing,
  InternedStrings, ///< The last.
};

/// Whether a fork waits for the lock.
enum class ForkWait : uint8_t
{
  Wait,
  /// For a lock held across long work whose outcome is stored in one step at its end: the child then finds either
  /// that outcome or none, and the lock free.
  DoNotWait,
};

/// Registers for the life of the process: make it a static, or a member of one, beside what it handles.
class ForkHandling
{
public:
  ForkHandling(Mutex& lock, LockRank rank);
  ForkHandling(RecursiveLock& lock, LockRank rank, ForkWait wait = ForkWait::Wait);
  /// Mends in the child, once every lock is free, what the parent's other threads have left behind.
  ForkHandling(void (*mendInChild)(), LockRank rank);
  ForkHandling(const ForkHandling&) = delete;
  ForkHandling& operator=(const ForkHandling&) = delete;
  /// Nothing, so that a fork during the exit handlers still finds it.
  ~ForkHandling() = default;

private:
  class Registry;

  ForkHandling(LockRank rank, Mutex* mutex, RecursiveLock* lock, void (*mend)(), ForkWait wait);

  int64_t HeldByCaller() const;
  /// Who holds the lock, to tell whether it changed hands.
  uint64_t Holder() const;
  /// Whether another thread waits for it, which the caller holds.
  bool Awaited() const;
  /// Waits for it, unless it is one that a fork does not wait for.
  void Take() const;
  [[nodiscard]] bool TryTake() const;
  void Release() const;
  void ResetInChild() const;

  Mutex* const MutexLock;
  RecursiveLock* const Recursive;
  void (*const Mend)();
  const LockRank Rank;
  const ForkWait Waits;
  const ForkHandling* Next = nullptr;
  /// The thread whose fork holds the lock, or 0. Threads may fork at once, each with its own handlers running, so only
  /// the one that holds the lock writes it. A registration is const to all but the fork.
  mutable std::atomic<pthread_t> TakenBy = 0;
};

} // namespace Common
