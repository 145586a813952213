#include <common/mutex.h>

#include <common/source_unit.h>

#include <new>

#include <unistd.h>

namespace Common
{
namespace
{

constexpr SourceUnit Unit{"core/common/unix/mutex_unix"};

} // namespace

void Mutex::Unlock()
{
  Unit.Assert(pthread_mutex_unlock(&Handle) == 0, "ret == 0 && \"Probably unlock from non-owner thread!\"", 51);
}

uint32_t Mutex::HeldByCaller() const
{
  // The C library keeps the owner's thread id and the depth in the mutex, and offers no call that reads them.
  const int owner = __atomic_load_n(&Handle.__data.__owner, __ATOMIC_RELAXED);
  return owner == gettid() ? Handle.__data.__count : 0;
}

uint64_t Mutex::Holder() const
{
  return static_cast<uint32_t>(__atomic_load_n(&Handle.__data.__owner, __ATOMIC_RELAXED));
}

bool Mutex::Awaited() const
{
  // The C library's lock word: 1 when held, 2 once another thread has had to wait for it.
  return __atomic_load_n(&Handle.__data.__lock, __ATOMIC_RELAXED) > 1;
}

bool Mutex::Destroyed() const
{
  // The C library marks a destroyed mutex with a kind that none has.
  return __atomic_load_n(&Handle.__data.__kind, __ATOMIC_RELAXED) == -1;
}

void Mutex::ResetInChild(bool taken)
{
  if (!taken)
    new (&Handle) pthread_mutex_t(PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP);
  else
  {
    // Renamed rather than made anew, so that the deeper levels stay, and a race detector sees the unlock.
    __atomic_store_n(&Handle.__data.__owner, gettid(), __ATOMIC_RELAXED);
    Unlock();
  }
}

} // namespace Common
