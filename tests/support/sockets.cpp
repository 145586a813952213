/*
 * Makes loopback and local stream sockets for tests and moves bytes over them, with a poll before
 * each accept, send and receive. A Listener binds, listens and then reads its own address back
 * from the kernel, which is how Connect finds it without being told the port. Failed setup calls
 * throw through Check, while the end of a connection is told by return values.
 */
#include "sockets.h"

#include "process.h"

#include <system_error>

#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/un.h>
#include <unistd.h>

namespace Testing
{
namespace
{

union Address
{
  sockaddr Any;
  sockaddr_in Internet; ///< IPv6 has its port in the same place.
  sockaddr_un Local;
};

int Check(int result, const char* call)
{
  if (result < 0)
    throw std::system_error(errno, std::generic_category(), call);
  return result;
}

// Throws when poll returns 0, which means that patience ran out. An error or a hang-up also counts
// as ready, so the call that follows meets it and reports it.
void Await(int descriptor, short event)
{
  pollfd entry{descriptor, event, 0};
  if (Check(TEMP_FAILURE_RETRY(poll(&entry, 1, PatienceMs)), "poll") == 0)
    throw std::runtime_error("the other end of the socket kept us waiting");
}

Common::Descriptor MakeSocket(int family)
{
  return Common::Descriptor(Check(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0), "socket"));
}

Common::Descriptor Bind(const sockaddr& address, socklen_t length)
{
  Common::Descriptor bound = MakeSocket(address.sa_family);
  const int on = 1;
  setsockopt(bound.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  Check(bind(bound.Get(), &address, length), "bind");
  return bound;
}

Common::Descriptor Bind(const char* host, uint16_t port)
{
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, std::to_string(port).c_str(), &hints, &found) != 0)
    throw std::invalid_argument(host);
  // Takes the list before Bind can throw, so that it is freed either way.
  const Common::Owned<addrinfo, freeaddrinfo> owner(found);
  return Bind(*found->ai_addr, found->ai_addrlen);
}

std::pair<Address, socklen_t> AddressOf(int descriptor)
{
  Address address{};
  socklen_t length = sizeof address;
  Check(getsockname(descriptor, &address.Any, &length), "getsockname");
  return {address, length};
}

RawPeer WithoutDelay(Common::Descriptor connected)
{
  const int on = 1;
  // Fails on a local socket, which has no such option; the result is ignored so that
  // Listener::Local can share this path.
  setsockopt(connected.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return RawPeer(std::move(connected));
}

} // namespace

bool RawPeer::Send(Common::ByteView bytes) const
{
  while (!bytes.empty())
  {
    Await(Get(), POLLOUT);
    // Readiness promises room for some bytes, not for all of them, and a blocking send could then
    // wait without a limit. MSG_DONTWAIT takes what fits and leaves the waiting to Await;
    // MSG_NOSIGNAL turns a closed connection into an errno instead of SIGPIPE.
    const ssize_t sent = send(Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0)
      bytes = bytes.subspan(sent);
    else if (errno != EAGAIN)
      return false;
  }
  return true;
}

Common::Bytes RawPeer::Receive(size_t size) const
{
  Common::Bytes bytes;
  uint8_t block[64 * 1024];
  while (bytes.size() < size)
  {
    Await(Get(), POLLIN);
    const ssize_t received = recv(Get(), block, std::min(sizeof block, size - bytes.size()), 0);
    if (received <= 0)
      break;
    bytes.insert(bytes.end(), block, block + received);
  }
  return bytes;
}

Common::Bytes RawPeer::ReceiveToEnd() const
{
  return Receive(SIZE_MAX);
}

void RawPeer::Shutdown() const
{
  shutdown(Get(), SHUT_WR);
}

void RawPeer::Abort()
{
  // Lingering for zero seconds makes close drop unsent data and send a reset instead of the
  // orderly end.
  const linger atOnce{1, 0};
  setsockopt(Get(), SOL_SOCKET, SO_LINGER, &atOnce, sizeof atOnce);
  Close();
}

Listener::Listener(const char* host, uint16_t port) : Listener(Bind(host, port)) {}

Listener::Listener(Common::Descriptor bound) : Handle(std::move(bound))
{
  Check(listen(Get(), SOMAXCONN), "listen");
}

Listener Listener::Local(const std::string& path)
{
  Address address{.Local = {AF_UNIX, {}}};
  // copy() adds no NUL; the zeroed array behind a shorter path supplies it.
  path.copy(address.Local.sun_path, sizeof address.Local.sun_path);
  return Listener(Bind(address.Any, sizeof address.Local));
}

uint16_t Listener::Port() const
{
  return ntohs(AddressOf(Get()).first.Internet.sin_port);
}

RawPeer Listener::Accept() const
{
  Await(Get(), POLLIN);
  return WithoutDelay(Common::Descriptor(Check(accept4(Get(), nullptr, nullptr, SOCK_CLOEXEC), "accept")));
}

RawPeer Listener::Connect() const
{
  const auto [address, length] = AddressOf(Get());
  Common::Descriptor client = MakeSocket(address.Any.sa_family);
  Check(connect(client.Get(), &address.Any, length), "connect");
  return WithoutDelay(std::move(client));
}

SocketPair ConnectedPair()
{
  const Listener listener;
  // The kernel completes the connection from the listen queue, so one thread can connect first and
  // accept afterwards. Braces evaluate from left to right, which keeps that order.
  return {Common::Descriptor(listener.Connect().Release()), listener.Accept()};
}

bool HasIPv6()
{
  try
  {
    return Listener("::1").Port() != 0;
  }
  catch (const std::system_error&)
  {
    return false;
  }
}

} // namespace Testing
