/*
 * Turns host names into socket addresses and tells whether addresses belong to this computer.
 * ResolveAddress asks the system resolver and, if that fails and the caller allows it, NetBIOS; a
 * local socket's path skips both. The locality checks look for loopback first and then compare
 * with the addresses of the network interfaces.
 */
#include <network/address.h>

#include <network/interfaces.h>

#include <file/native_name.h>

#include <host/linux_support.h>

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

namespace Network
{
namespace
{

/// Returns whether the resolver knew the name.
bool AskResolver(AddressList& list, const char* host, const addrinfo& hints, uint32_t port)
{
  // Without hints the resolver leaves out the families that this computer has no address of.
  const bool hinted = hints.ai_family != 0 || hints.ai_socktype != 0 || hints.ai_protocol != 0;
  addrinfo* first = nullptr;
  // Port 0 passes no service name. The temporary string lives until the call returns, so its
  // pointer stays valid.
  if (getaddrinfo(host, port != 0 ? std::to_string(port).c_str() : nullptr, hinted ? &hints : nullptr, &first) != 0)
    return false;

  const Common::Owned<addrinfo, freeaddrinfo> results(first);
  for (const addrinfo* result = first; result; result = result->ai_next)
  {
    if (result->ai_addrlen > sizeof(sockaddr_un))
      continue;
    SocketAddress& address = list.emplace_back();
    std::memcpy(address.Storage.Bytes, result->ai_addr, result->ai_addrlen);
    address.Length = result->ai_addrlen;
  }
  // True even if every result was too long to keep, in which case NetBIOS is not asked and the
  // list stays empty.
  return true;
}

void AskNetbios(AddressList& list, const char* host, uint32_t port)
{
  std::string text;
  // A failed lookup and unparsable text both end up as INADDR_NONE, so one check covers them.
  const in_addr found{LinuxEx::ResolveNetbiosName(host, text) ? inet_addr(text.c_str()) : INADDR_NONE};
  if (found.s_addr != INADDR_NONE)
    list.push_back(MakeAddress(found, port));
}

bool IsAddressOf(const InterfaceRecord& interface, SocketAddress address)
{
  // Clears the port in a by-value copy, so an address with port 445 is compared as one with port 0
  // and the caller's stays intact.
  SetAddressPort(address, 0);
  return std::ranges::any_of(interface.Addresses,
                             [&](const InterfaceAddress& own) { return AddressEquals(own.Address, address); });
}

} // namespace

bool ResolveAddress(AddressList& list, const char* host, int family, int socketType, int protocol, uint32_t port,
                    bool noNetbiosFallback)
{
  list.clear();
  if (!host || !*host)
    return false;

  InitNetworkSupport();
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = socketType;
  hints.ai_protocol = protocol;

  if (family == AF_UNIX)
    list.push_back(MakeLocalAddress(host));
  else if (!AskResolver(list, host, hints, port) && !noNetbiosFallback)
    AskNetbios(list, host, port);
  return !list.empty();
}

void ParseAddress(SocketAddress& address, const char* text, int family)
{
  AddressList list;
  // This can do a full lookup, with the NetBIOS fallback, and so may block. The first result wins,
  // and failure leaves a default address.
  address = ResolveAddress(list, text, family, 0, 0, 0, false) ? list.front() : SocketAddress{};
}

bool AnyAddressIsLocal(const AddressList& list)
{
  // Answers without listing the interfaces where it can.
  if (std::ranges::any_of(list, IsLoopbackAddress))
    return true;

  const auto holdsAny = [&](const InterfaceRecord& interface) {
    return std::ranges::any_of(list, [&](const SocketAddress& address) { return IsAddressOf(interface, address); });
  };
  std::vector<InterfaceRecord> interfaces;
  // If the interfaces cannot be listed, the addresses count as not local.
  return GetInterfaceList(interfaces, AF_UNSPEC) && std::ranges::any_of(interfaces, holdsAny);
}

bool IsLocalAddress(const SocketAddress& address)
{
  return AnyAddressIsLocal({address});
}

String GetHostName()
{
  char name[256] = {};
  // The last byte is withheld from the call and stays 0, so even a truncated name is terminated.
  return gethostname(name, sizeof name - 1) == 0 ? FileNameFromNative(name) : String();
}

} // namespace Network
