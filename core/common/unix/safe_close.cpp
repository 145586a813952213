#include <common/safe_close.h>

#include "debugging.h"

#include <common/owned.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>

namespace Common
{
namespace
{

enum class Reaction : uint32_t
{
  None,
  Abort,
  Break,
};

constinit Reaction SafeCloseMode = Reaction::Abort;

[[gnu::constructor(101)]] void ReadSafeCloseMode()
{
  if (const char* value = std::getenv("KORVANE_SAFE_CLOSE"))
  {
    SafeCloseMode = std::strstr(value, "break")   ? Reaction::Break
                    : std::strstr(value, "abort") ? Reaction::Abort
                                                  : Reaction::None;
  }
}

void SafeCloseFailureAction()
{
  if (SafeCloseMode == Reaction::Break)
    BreakIntoDebugger();
  else if (SafeCloseMode == Reaction::Abort)
    std::abort();
}

/// A function of the C library itself, looked up on first use.
template <typename Argument>
class LibcFunction
{
public:
  constexpr explicit LibcFunction(const char* name) : Name(name) {}

  int operator()(Argument argument)
  {
    void* address = Address.load(std::memory_order_relaxed);
    if (!address)
      Address.store(address = Resolve(), std::memory_order_relaxed);
    return reinterpret_cast<int (*)(Argument)>(address)(argument);
  }

private:
  void* Resolve() const
  {
    // The module itself keeps the library loaded, so the address outlasts this handle.
    const Owned<void, dlclose> library(dlopen("libc.so.6", RTLD_NOW));
    if (void* address = library ? dlsym(library.get(), Name) : nullptr)
      return address;
    SafeCloseFailureAction();
    std::abort();
  }

  const char* const Name;
  std::atomic<void*> Address = nullptr;
};

#ifdef __SANITIZE_THREAD__
// A sanitizer that misses the close takes the next use of the descriptor's number for a race.
extern "C" int Close(int descriptor) asm("__interceptor_close");
#else
constinit LibcFunction<int> Close{"close"};
#endif
constinit LibcFunction<FILE*> Fclose{"fclose"};

} // namespace

int SafeClose(int descriptor)
{
  const int result = Close(descriptor);
  if (result != 0 && errno == EBADF)
    SafeCloseFailureAction();
  return result;
}

int SafeFclose(FILE* stream)
{
  const int result = Fclose(stream);
  if (result != 0)
    SafeCloseFailureAction();
  return result;
}

} // namespace Common
