#include <common/mutex.h>

#include <memory>
#include <new>
#include <thread>

#include <semaphore.h>

namespace Common
{

class RecursiveLock::Semaphore
{
public:
  Semaphore() { sem_init(&Handle, 0, 0); }
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;
  ~Semaphore() { sem_destroy(&Handle); }

  /// Stands in the lock's field while the owner decides whether to drop the semaphore.
  static Semaphore* Marker() { return reinterpret_cast<Semaphore*>(~uintptr_t{0}); }

  void Post() { sem_post(&Handle); }

  void Wait()
  {
    while (sem_wait(&Handle) != 0)
      continue;
  }

private:
  sem_t Handle;
};

RecursiveLock::~RecursiveLock()
{
  if (Owner.load(std::memory_order_relaxed) == Gone) [[unlikely]]
    return;
  const ScopedLock lock(*this);
  Closing.store(true, std::memory_order_relaxed);
  DropIdleSemaphore();
}

void RecursiveLock::Lock()
{
  const pthread_t self = pthread_self();
  // Only a thread itself ever stores its own identifier, so a stale Owner cannot mislead it.
  if (Count.fetch_add(1) != 0 && Owner.load(std::memory_order_relaxed) != self)
    ObtainSemaphore().Wait();
  Owner.store(self, std::memory_order_relaxed);
  ++Recursion;

  if (Closing.load(std::memory_order_relaxed)) [[unlikely]]
    DropIdleSemaphore();
}

void RecursiveLock::Unlock()
{
  const bool outermost = --Recursion == 0;
  if (outermost)
    Owner.store(0, std::memory_order_relaxed);
  if (Count.fetch_sub(1) > 1 && outermost)
    ObtainSemaphore().Post();
}

int64_t RecursiveLock::HeldByCaller() const
{
  return Owner.load(std::memory_order_relaxed) == pthread_self() ? Recursion : 0;
}

uint64_t RecursiveLock::Holder() const
{
  return Owner.load(std::memory_order_relaxed);
}

bool RecursiveLock::Awaited() const
{
  return Count.load() > Recursion;
}

bool RecursiveLock::TryLock()
{
  const pthread_t self = pthread_self();
  if (Owner.load(std::memory_order_relaxed) == self)
    ++Count;
  else if (int64_t free = 0; !Count.compare_exchange_strong(free, 1))
    return false;
  Owner.store(self, std::memory_order_relaxed);
  ++Recursion;
  return true;
}

void RecursiveLock::ResetInChild(int64_t depth)
{
  // The semaphore is left to the threads that waited on it, which the child does not have.
  Waiting.store(nullptr);
  Recursion = depth;
  Owner.store(depth != 0 ? pthread_self() : 0, std::memory_order_relaxed);
  Count.store(depth);
}

void RecursiveLock::AbandonInChild()
{
  // A Lock then waits for good on a semaphore of its own, which the child's exit can leave.
  Waiting.store(nullptr);
  Owner.store(Gone, std::memory_order_relaxed);
}

/// The caller is already counted, as a waiter or on behalf of one, so it can neither give up nor use the marker.
RecursiveLock::Semaphore& RecursiveLock::ObtainSemaphore()
{
  while (true)
  {
    Semaphore* present = Waiting.load();
    if (present && present != Semaphore::Marker())
      return *present;
    if (!present)
    {
      std::unique_ptr<Semaphore> fresh(new (std::nothrow) Semaphore);
      if (fresh && Waiting.compare_exchange_strong(present, fresh.get()))
        return *fresh.release();
    }
    std::this_thread::yield();
  }
}

void RecursiveLock::DropIdleSemaphore()
{
  // A waiter counts itself before it reads the field: either it is seen here, or it finds the marker and looks again.
  std::unique_ptr<Semaphore> old(Waiting.exchange(Semaphore::Marker()));
  const bool contended = Count.load() > Recursion;
  Waiting.store(contended ? old.release() : nullptr);
}

} // namespace Common
