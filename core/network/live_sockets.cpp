#include "live_sockets.h"

#include <new>

namespace Network
{

// A static that owns a socket must be destroyed before the wait for that socket begins.
AWAITS_USERS_AT_EXIT LiveSocketRegistry LiveSocketRegistry::Instance;

void LiveSocketRegistry::Register(const StreamSocket* socket)
{
  const Common::ScopedLock lock(Lock);
  Sockets.insert(socket);
  AllClosed.Reset();
}

void LiveSocketRegistry::Unregister(const StreamSocket* socket)
{
  const Common::ScopedLock lock(Lock);
  Sockets.erase(socket);
  if (Sockets.empty())
    AllClosed.Set();
}

void LiveSocketRegistry::ForgetSocketsInChild()
{
  Sockets.clear();
  // Its waiters are the parent's.
  new (&AllClosed) Common::Event(false, true);
}

void LiveSocketRegistry::WaitAllClosed()
{
  AllClosed.Wait();
  // The thread that set the event may not have left Unregister yet.
  const Common::ScopedLock lock(Lock);
}

} // namespace Network
