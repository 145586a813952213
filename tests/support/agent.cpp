// The agent's sockets, and its side of discovery.
#include "agent.h"

#include "certificates.h"
#include "process.h"
#include "tls_library.h"

#include <common/bytes.h>
#include <common/text.h>

#include <csignal>
#include <cstring>

#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/un.h>

namespace Testing
{
namespace
{

int Checked(int result, const char* call)
{
  if (result < 0)
    throw std::system_error(errno, std::generic_category(), std::string("agent: ") + call);
  return result;
}

// No name is looked up: AI_NUMERICHOST rejects anything but a written-out address. The result also
// carries the family, which Open uses for the socket.
Common::Owned<addrinfo, freeaddrinfo> Parse(const std::string& address, uint16_t port)
{
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
    throw std::invalid_argument("agent: no numeric address: " + address);
  return Common::Owned<addrinfo, freeaddrinfo>(found);
}

// The options have to be set before bind. Without IPV6_V6ONLY, an IPv6 wildcard socket could claim
// the port for IPv4 as well. If a step throws, `opened` closes the socket.
Common::Descriptor Open(int type, const sockaddr* address, socklen_t length)
{
  Common::Descriptor opened(Checked(socket(address->sa_family, type | SOCK_CLOEXEC, 0), "socket"));
  const int on = 1;
  if (type == SOCK_STREAM)
    Checked(setsockopt(opened.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)), "SO_REUSEADDR");
  if (address->sa_family == AF_INET6)
    Checked(setsockopt(opened.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on)), "IPV6_V6ONLY");
  Checked(bind(opened.Get(), address, length), "bind");
  if (type == SOCK_STREAM)
    Checked(listen(opened.Get(), SOMAXCONN), "listen");
  return opened;
}

Common::Descriptor OpenPort(int type, const std::string& address, uint16_t port)
{
  const auto local = Parse(address, port);
  return Open(type, local->ai_addr, local->ai_addrlen);
}

Common::Descriptor OpenPipe(const std::string& path)
{
  // The structure is zeroed and the copy leaves its last byte alone, so the path stays terminated.
  sockaddr_un local{AF_UNIX, {}};
  path.copy(local.sun_path, sizeof(local.sun_path) - 1);
  return Open(SOCK_STREAM, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
}

// `level` has to match the address family of `group`.
void Join(const Common::Descriptor& udp, int level, const char* group)
{
  const auto address = Parse(group, 0);
  group_req request{if_nametoindex("near"), {}};
  std::memcpy(&request.gr_group, address->ai_addr, address->ai_addrlen);
  Checked(setsockopt(udp.Get(), level, MCAST_JOIN_GROUP, &request, sizeof(request)), "MCAST_JOIN_GROUP");
}

uint16_t LocalPort(const Common::Descriptor& bound)
{
  // The port has the same place in both families.
  sockaddr_in6 local{};
  socklen_t length = sizeof(local);
  Checked(getsockname(bound.Get(), reinterpret_cast<sockaddr*>(&local), &length), "getsockname");
  return ntohs(local.sin6_port);
}

// Does not wait, so callers poll first; with nothing there it throws. Datagrams are cut at 64
// bytes. `length` goes in as the room at `from` and comes out as the size of the address.
Common::Bytes ReceiveFrom(const Common::Descriptor& udp, sockaddr* from, socklen_t& length)
{
  Common::Bytes bytes(64);
  bytes.resize(Checked(recvfrom(udp.Get(), bytes.data(), bytes.size(), MSG_DONTWAIT, from, &length), "recvfrom"));
  return bytes;
}

} // namespace

// Offsets count bytes from the start, but the name's length counts UTF-16 units. With a two-letter
// name, the name starts at 20 and the table at 20 + 2 * 2 = 24. The table is a flat list with
// three numbers to an entry, hence the division.
Common::Bytes BrowseReply(std::u16string_view name, uint32_t id, uint16_t tcpPort, uint16_t capabilities,
                          const std::vector<uint16_t>& table)
{
  // The fields before the name: 4 + 2 + 2 + 4 bytes, then four of 2 bytes.
  constexpr size_t headerSize = 20;
  Common::ByteWriter reply;
  reply.Write<uint32_t>(0).Write<uint16_t>(tcpPort).Write<uint16_t>(capabilities).Write<uint32_t>(id);
  reply.Write<uint16_t>(headerSize).Write<uint16_t>(name.size());
  reply.Write<uint16_t>(headerSize + 2 * name.size()).Write<uint16_t>(table.size() / 3);
  reply.WriteUtf16(name);
  for (const uint16_t number : table)
    reply.Write<uint16_t>(number);
  return reply.Take();
}

Announcer::Announcer() : Udp(OpenPort(SOCK_DGRAM, "127.0.0.1", 0)) {}

uint16_t Announcer::Port() const
{
  return LocalPort(Udp);
}

// Notes the sender in `Browser`, to which Send answers, so this has to come first. If the poll
// times out, the receive throws and does not hang.
Common::Bytes Announcer::AwaitRequest()
{
  pollfd wait{Udp.Get(), POLLIN, 0};
  poll(&wait, 1, PatienceMs);
  socklen_t length = sizeof(Browser);
  return ReceiveFrom(Udp, reinterpret_cast<sockaddr*>(&Browser), length);
}

// IP_PKTINFO sets the source address of this one datagram, so a single socket can speak for
// several hosts: `host` 1 gives INADDR_LOOPBACK and 2 the address after it.
void Announcer::Send(Common::ByteView datagram, uint32_t host) const
{
  const in_pktinfo source{0, {htonl(INADDR_LOOPBACK - 1 + host)}, {}};
  alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(source))] = {};
  auto* const header = new (control) cmsghdr{CMSG_LEN(sizeof(source)), IPPROTO_IP, IP_PKTINFO};
  std::memcpy(CMSG_DATA(header), &source, sizeof(source));
  sockaddr_in to = Browser;
  iovec data{const_cast<uint8_t*>(datagram.data()), datagram.size()};
  const msghdr message{&to, sizeof(to), &data, 1, control, sizeof(control), 0};
  Checked(sendmsg(Udp.Get(), &message, 0), "sendmsg");
}

Agent::Agent(AgentSettings settings)
  : Settings(std::move(settings)), Tls(SSL_CTX_new(TLS_server_method())),
    Udp(OpenPort(SOCK_DGRAM, Settings.Address, Settings.UdpPort)),
    Tcp(OpenPort(SOCK_STREAM, Settings.Address, Settings.TcpPort)),
    Pipe(Settings.PipePath.empty() ? Common::Descriptor() : OpenPipe(Settings.PipePath)),
    StopSignal(Checked(eventfd(0, EFD_CLOEXEC), "eventfd"))
{
  // A socket bound to a single unicast address gets no multicast, so a group is joined just for
  // the wildcard addresses.
  if (Settings.Address == "0.0.0.0")
    Join(Udp, IPPROTO_IP, "239.255.219.45");
  if (Settings.Address == "::")
    Join(Udp, IPPROTO_IPV6, "ff05::faa5:741e");

  // OpenSSL allows anonymous suites only at level 0.
  SSL_CTX_set_security_level(Tls.get(), 0);
  SSL_CTX_set_cipher_list(Tls.get(), "ALL");
  SSL_CTX_set_dh_auto(Tls.get(), 1);
  if (Settings.PrepareTls)
    Settings.PrepareTls(Tls.get());
  else if (!HasAnonymousSuites())
    ShowOwnCertificate();

  // Started last, since the thread uses the sockets, the settings and the TLS context without a
  // lock.
  Listener = std::thread(&Agent::Listen, this);
}

void Agent::ShowOwnCertificate() const
{
  // Elliptic keys are quick to make, and every suite of TLS 1.3 takes them.
  const std::string name = Common::ToUtf8(Settings.Name);
  MakeIdentity({.Subject = {{"CN", name}}, .DnsNames = {name}, .Key = KeyKind::Elliptic}).Present(Tls.get());
}

uint16_t Agent::UdpPort() const
{
  return LocalPort(Udp);
}

std::vector<Common::Bytes> Agent::Requests() const
{
  const Common::ScopedLock lock(Guard);
  return AllRequests;
}

// The listener is joined first, so `Clients` can no longer grow. Ending just the input lets a
// client's thread still write before it finishes, and its events are read after the join, when
// that thread no longer changes them. A second call returns an empty list.
std::vector<std::string> Agent::Stop()
{
  if (Listener.joinable())
  {
    eventfd_write(StopSignal.Get(), 1);
    Listener.join();
  }
  Tcp.Reset();
  Pipe.Reset();

  std::vector<std::string> events;
  for (Client& client : std::exchange(Clients, {}))
  {
    shutdown(client.Socket.Get(), SHUT_RD);
    client.Server.join();
    events.push_back(client.Events);
  }
  return events;
}

void Agent::Listen()
{
  // OpenSSL writes without MSG_NOSIGNAL. The clients' threads inherit this mask.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, nullptr);

  while (true)
  {
    pollfd waits[] = {
      {Pipe.Get(), POLLIN, 0}, {Tcp.Get(), POLLIN, 0}, {StopSignal.Get(), POLLIN, 0}, {Udp.Get(), POLLIN, 0}};
    // One event is handled per round; the others are still pending at the next poll. Connections
    // come before the stop signal, so a client that was already waiting at Stop is still served
    // and its events are returned.
    poll(waits, std::size(waits), -1);
    if (waits[0].revents)
      AcceptClient(Pipe);
    else if (waits[1].revents)
      AcceptClient(Tcp);
    else if (waits[2].revents)
      return;
    else if (waits[3].revents)
      AnswerRequest();
  }
}

void Agent::AnswerRequest()
{
  sockaddr_storage sender{};
  auto* const from = reinterpret_cast<sockaddr*>(&sender);
  socklen_t length = sizeof(sender);
  const Common::Bytes request = ReceiveFrom(Udp, from, length);
  {
    // Recorded before the reply goes out, so whoever holds the reply finds the request in
    // Requests().
    const Common::ScopedLock lock(Guard);
    AllRequests.push_back(request);
  }

  std::vector<uint16_t> table;
  constexpr uint16_t nextGroup = 0xFFFF;
  // Seven entries of three numbers make 21. The 0xFFFF entries are as wide as the others and split
  // the list into three groups.
  for (const uint16_t id :
       {RawComponent, RawGuardedComponent, nextGroup, EchoComponent, GuardedComponent, nextGroup, OtherComponent})
    table.insert(table.end(), {id, 2, 5});
  const Common::Bytes reply = BrowseReply(Settings.Name, 1, LocalPort(Tcp), Settings.Capabilities, table);
  sendto(Udp.Get(), reply.data(), reply.size(), 0, from, length);
}

void Agent::AcceptClient(const Common::Descriptor& listener)
{
  // The thread keeps a reference to this entry, so the container must not move its entries as it
  // grows.
  Client& client = Clients.emplace_back();
  client.Socket.Reset(Checked(accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC), "accept"));
  // At the end the peer is told by a shutdown, but the descriptor stays open, since Stop still
  // uses it.
  client.Server = std::thread([this, &client, isPipe = &listener == &Pipe] {
    client.Events = ServeConnection(client.Socket.Get(), isPipe, Settings, Tls.get());
    shutdown(client.Socket.Get(), SHUT_RDWR);
  });
}

} // namespace Testing
