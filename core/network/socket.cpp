#include <network/socket.h>

#include <host/linux_support.h>

#include <fcntl.h>
#include <sys/socket.h>

namespace Network
{

bool Socket::Create(int domain, int type, int protocol)
{
  SocketHandle.Reset(CreateSocketHandle(domain, type, protocol));
  return static_cast<bool>(SocketHandle);
}

bool Socket::SetOption(int level, int name, const void* value, uint32_t size)
{
  return SocketHandle && setsockopt(SocketHandle.Get(), level, name, value, size) == 0;
}

void Socket::ShutdownSending()
{
  if (SocketHandle)
    shutdown(SocketHandle.Get(), SHUT_WR);
}

uint32_t CreateSocketHandle(int domain, int type, int protocol)
{
  InitNetworkSupport();
  return socket(domain, type | SOCK_CLOEXEC, protocol);
}

bool SetNonBlocking(const Socket& socket, bool on)
{
  const uint32_t handle = socket.GetHandle();
  const int flags = handle == INVALID_SOCKET ? -1 : fcntl(handle, F_GETFL);
  if (flags < 0)
    return false;
  const int wanted = on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
  return wanted == flags || fcntl(handle, F_SETFL, wanted) == 0;
}

bool InitNetworkSupport()
{
  LinuxEx::NetDHCPInit(true, true);
  return true;
}

} // namespace Network
