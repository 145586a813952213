/*
 * Opens, uses and closes stream sockets through the descriptor in SocketHandle. Connect creates
 * the socket and ConnectWithin attaches it to the address; a failure in either step closes it
 * again. Write and Read each pass several buffers to the kernel in one system call.
 */
#include <network/tcp_socket.h>

#include "socket_message.h"

#include <algorithm>

#include <netinet/tcp.h>
#include <poll.h>

namespace Network
{
namespace
{

bool AwaitConnection(int descriptor, uint32_t timeoutMs)
{
  pollfd entry{descriptor, POLLOUT, 0};
  if (poll(&entry, 1, static_cast<int>(timeoutMs)) < 1 || !(entry.revents & POLLOUT))
    return false;

  // A refused socket is writable too.
  int error = 0;
  socklen_t size = sizeof error;
  return getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

} // namespace

TCPSocket::TCPSocket(const SocketAddress& address, uint32_t timeoutMs)
{
  if (address.Length != 0)
    Connect(address, timeoutMs);
}

TCPSocket::~TCPSocket()
{
  ShutdownSending();
}

bool TCPSocket::Connect(const SocketAddress& address, uint32_t timeoutMs)
{
  if (Create(GetAddressFamily(address), SOCK_STREAM, 0) && ConnectWithin(address, timeoutMs))
    return true;
  Socket::Close();
  return false;
}

bool TCPSocket::ConnectWithin(const SocketAddress& address, uint32_t timeoutMs)
{
  const auto begin = [&] { return connect(SocketHandle.Get(), &address.Storage.Any, address.Length) == 0; };
  if (timeoutMs == 0)
    return begin();
  // The connect must start on a non-blocking socket, or the system's own time limit would apply
  // instead of timeoutMs. EINPROGRESS means that it is under way. Blocking mode comes back last,
  // as MSG_WAITALL in Read depends on it.
  return SetNonBlocking(*this, true) && (begin() || errno == EINPROGRESS) &&
         AwaitConnection(SocketHandle.Get(), timeoutMs) && SetNonBlocking(*this, false);
}

void TCPSocket::Close()
{
  Shutdown();
  Socket::Close();
}

bool TCPSocket::SetNoDelay(bool on)
{
  return SetOption(IPPROTO_TCP, TCP_NODELAY, int{on});
}

bool TCPSocket::SetKeepAlive()
{
  return SetOption(SOL_SOCKET, SO_KEEPALIVE, 1);
}

bool TCPSocket::Write(const void* data1, uint64_t size1, const void* data2, uint64_t size2, const void* data3,
                      uint64_t size3)
{
  iovec vectors[] = {MakeVector(data1, size1), MakeVector(data2, size2), MakeVector(data3, size3)};
  const msghdr message = MakeMessage(vectors);
  // MSG_NOSIGNAL makes a connection that the peer has closed an error instead of SIGPIPE. A
  // partial send counts as failure: 10 of 12 bytes give false, though those 10 have been accepted.
  const ssize_t sent = SocketHandle ? sendmsg(SocketHandle.Get(), &message, MSG_NOSIGNAL) : -1;
  return std::cmp_equal(sent, size1 + size2 + size3);
}

uint64_t TCPSocket::Read(void* data1, uint64_t size1, void* data2, uint64_t size2, bool allowPartial)
{
  iovec vectors[] = {{data1, size1}, {data2, size2}};
  msghdr message = MakeMessage(vectors);
  // MSG_WAITALL waits for both buffers to fill, unless the stream ends, an error occurs or a
  // signal interrupts. End and error both give 0.
  const ssize_t received = SocketHandle ? recvmsg(SocketHandle.Get(), &message, allowPartial ? 0 : MSG_WAITALL) : 0;
  return std::max<ssize_t>(received, 0);
}

void TCPSocket::Serialize(Common::Bytes& record, std::unique_ptr<SocketDescriptor>& descriptor)
{
  record = {TRANSPORT_TCP};
  descriptor = MakeSocketDescriptor(SocketHandle.Release());
}

} // namespace Network
