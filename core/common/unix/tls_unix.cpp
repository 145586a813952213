#include <common/tls.h>

#include <common/source_unit.h>

#include <pthread.h>

namespace Common
{
namespace
{

constexpr SourceUnit Unit{"core/common/unix/tls_unix"};

} // namespace

uint32_t Tls::Alloc(void (*destructor)(void*))
{
  pthread_key_t key = 0;
  return pthread_key_create(&key, destructor) == 0 ? key : OUT_OF_INDEXES;
}

bool Tls::Free(uint32_t key)
{
  Unit.Assert(key != OUT_OF_INDEXES, "key != Common::Tls::OUT_OF_INDEXES", 29);
  return pthread_key_delete(key) == 0;
}

void* Tls::Get(uint32_t key)
{
  Unit.Assert(key != OUT_OF_INDEXES, "key != Common::Tls::OUT_OF_INDEXES", 35);
  return pthread_getspecific(key);
}

// A value is stored as its complement, so that 0 differs from the null that means "nothing stored".

uint64_t ThreadLocalSlot::GetThreadLocalValue() const
{
  const void* stored = Tls::Get(Key);
  return stored ? ~reinterpret_cast<uintptr_t>(stored) : Default;
}

void ThreadLocalSlot::SetThreadLocalValue(uint64_t value)
{
  pthread_setspecific(Key, reinterpret_cast<void*>(~value));
}

void ThreadLocalSlot::FreeThreadLocalSlot()
{
  Tls::Free(Key);
}

} // namespace Common
