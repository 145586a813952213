// The two locks of the runtime, both recursive, and the guards that hold them.
//
//   constinit Common::Mutex TableLock;
//   ...
//   const Common::ScopedLock lock(TableLock);
#pragma once

#include <atomic>
#include <cstdint>

#include <pthread.h>

namespace Common
{

/// A recursive POSIX mutex: the lock for members of objects and for process-wide tables.
class Mutex
{
public:
  constexpr Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  ~Mutex() { pthread_mutex_destroy(&Handle); }

  void Lock() { pthread_mutex_lock(&Handle); }
  [[nodiscard]] bool TryLock() { return pthread_mutex_trylock(&Handle) == 0; }
  /// An unlock by a thread that does not hold the mutex is a safe assertion.
  void Unlock();

private:
  friend class Condition;
  friend class ForkHandling;

  /// How deeply the calling thread holds it.
  uint32_t HeldByCaller() const;
  /// The thread id of its holder, or 0.
  uint64_t Holder() const;
  /// Whether another thread has waited for it since the caller took it.
  bool Awaited() const;
  /// Whether its destructor has run, as it has among the exit handlers. Any call on it would then be undefined.
  bool Destroyed() const;
  /// In a forked child, where the forking thread has another id: gives up the level that it took for the fork, or
  /// makes the mutex free where a fork in another thread held it.
  void ResetInChild(bool taken);

  pthread_mutex_t Handle = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
};

/// A lock whose all-zero state is "free" and which still works after its destructor has run, so a static one serves
/// code that runs before static initialisation or among the exit handlers. Until two threads contend it makes no
/// system call and no allocation.
class RecursiveLock
{
public:
  constexpr RecursiveLock() = default;
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;
  ~RecursiveLock();

  void Lock();
  /// Only the owner may call it.
  void Unlock();

private:
  class Semaphore;
  friend class ForkHandling;

  /// How deeply the calling thread holds it.
  int64_t HeldByCaller() const;
  uint64_t Holder() const;
  /// Whether another thread waits for it, which the caller holds.
  bool Awaited() const;
  /// Takes it only when it is free or the caller's.
  bool TryLock();
  /// In a forked child, whose other threads and their waits are gone.
  void ResetInChild(int64_t depth);
  /// In a forked child, for good held by a thread that the child does not have, which its destructor then leaves.
  void AbandonInChild();

  /// The owner of an abandoned lock.
  static constexpr pthread_t Gone = ~pthread_t{0};

  Semaphore& ObtainSemaphore();
  void DropIdleSemaphore();

  std::atomic<int64_t> Count = 0; ///< The owner's depth plus one for each waiter.
  int64_t Recursion = 0;          ///< The owner's depth.
  std::atomic<pthread_t> Owner = 0;
  std::atomic<Semaphore*> Waiting = nullptr;
  std::atomic<bool> Closing = false;
};

/// Holds a lock to the end of the scope.
template <typename Lockable>
class [[nodiscard]] ScopedLock
{
public:
  explicit ScopedLock(Lockable& lock) : Held(lock) { Held.Lock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;
  ~ScopedLock() { Held.Unlock(); }

private:
  Lockable& Held;
};

/// Gives up one level of a held lock to the end of the scope, to call out or to block.
template <typename Lockable>
class [[nodiscard]] ScopedUnlock
{
public:
  explicit ScopedUnlock(Lockable& lock) : Released(lock) { Released.Unlock(); }
  ScopedUnlock(const ScopedUnlock&) = delete;
  ScopedUnlock& operator=(const ScopedUnlock&) = delete;
  ~ScopedUnlock() { Released.Lock(); }

private:
  Lockable& Released;
};

} // namespace Common
