// The linker sends the program's calls of socket and eventfd here. Lowering the real limit would also starve the
// undefined-behaviour sanitizer, which needs a pipe to check a virtual table and reports a fault when it gets none.
#include "transport_fixtures.h"

#include <optional>

namespace Testing
{
namespace
{

thread_local std::optional<int> Spare;

bool TakeDescriptor()
{
  if (!Spare || (*Spare)-- > 0)
    return true;
  errno = EMFILE;
  return false;
}

} // namespace

int RealSocket(int family, int type, int protocol) asm("__real_socket");
int RationedSocket(int family, int type, int protocol) asm("__wrap_socket");
int RealEventDescriptor(unsigned count, int flags) asm("__real_eventfd");
int RationedEventDescriptor(unsigned count, int flags) asm("__wrap_eventfd");

int RationedSocket(int family, int type, int protocol)
{
  return TakeDescriptor() ? RealSocket(family, type, protocol) : -1;
}

int RationedEventDescriptor(unsigned count, int flags)
{
  return TakeDescriptor() ? RealEventDescriptor(count, flags) : -1;
}

void WithFewDescriptors(int spare, const std::function<void()>& action)
{
  Spare = spare;
  const Common::ScopeExit restore([] { Spare.reset(); });
  action();
  EXPECT_LT(Spare, 0) << "nothing was refused";
}

} // namespace Testing
