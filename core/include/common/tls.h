// Thread-local storage, by keys that are made and freed at run time.
#pragma once

#include <cstdint>

namespace Common
{

class Tls
{
public:
  static constexpr uint32_t OUT_OF_INDEXES = 0xFFFFFFFF;

  /// A new key, or OUT_OF_INDEXES. `destructor`, if any, gets a thread's value when that thread ends.
  static uint32_t Alloc(void (*destructor)(void*));
  static bool Free(uint32_t key);
  /// The calling thread's value, or null.
  static void* Get(uint32_t key);
};

/// A number for each thread, with a default for the threads that have stored none.
class ThreadLocalSlot
{
public:
  explicit ThreadLocalSlot(uint64_t defaultValue) : Default(defaultValue), Key(Tls::Alloc(nullptr)) {}
  ThreadLocalSlot(const ThreadLocalSlot&) = delete;
  ThreadLocalSlot& operator=(const ThreadLocalSlot&) = delete;
  ~ThreadLocalSlot() { FreeThreadLocalSlot(); }

  uint64_t GetThreadLocalValue() const;
  /// All ones brings the default back.
  void SetThreadLocalValue(uint64_t value);

private:
  void FreeThreadLocalSlot();

  const uint64_t Default;
  const uint32_t Key;
};

} // namespace Common
