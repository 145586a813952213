#include <network/address.h>

#include <cstring>

namespace Network
{
namespace
{

/// Where the IPv4 address lies in ::ffff:a.b.c.d, counted in 32-bit words.
constexpr size_t MappedWord = 3;

} // namespace

SocketAddress MakeAddress(in_addr host, uint32_t port)
{
  SocketAddress address{.Length = sizeof(sockaddr_in)};
  address.Storage.IPv4 = {AF_INET, htons(port), host, {}};
  return address;
}

SocketAddress MakeAddress(const in6_addr& host, uint32_t port)
{
  SocketAddress address{.Length = sizeof(sockaddr_in6)};
  address.Storage.IPv6 = {AF_INET6, htons(port), 0, host, 0};
  return address;
}

SocketAddress MakeLocalAddress(std::string_view path)
{
  SocketAddress address{.Length = sizeof(sockaddr_un)};
  address.Storage.Local = {AF_UNIX, {}};
  path.copy(address.Storage.Local.sun_path, sizeof(sockaddr_un::sun_path) - 1);
  return address;
}

void MakeAnyIPv4(SocketAddress& address, uint32_t port)
{
  address = MakeAddress(in_addr{INADDR_ANY}, port);
}

void MakeAnyIPv6(SocketAddress& address, uint32_t port)
{
  address = MakeAddress(in6addr_any, port);
}

uint16_t GetAddressFamily(const SocketAddress& address)
{
  return address.Length >= sizeof(sockaddr) ? address.Storage.Any.sa_family : AF_UNSPEC;
}

uint32_t GetIPv4Address(const SocketAddress& address)
{
  return GetAddressFamily(address) == AF_INET ? address.Storage.IPv4.sin_addr.s_addr : INADDR_NONE;
}

uint32_t GetAddressPort(const SocketAddress& address)
{
  const uint16_t family = GetAddressFamily(address);
  if (family == AF_INET)
    return ntohs(address.Storage.IPv4.sin_port);
  return family == AF_INET6 ? ntohs(address.Storage.IPv6.sin6_port) : 0;
}

void SetAddressPort(SocketAddress& address, uint32_t port)
{
  const uint16_t family = GetAddressFamily(address);
  if (family == AF_INET)
    address.Storage.IPv4.sin_port = htons(port);
  else if (family == AF_INET6)
    address.Storage.IPv6.sin6_port = htons(port);
}

bool AddressEquals(const SocketAddress& a, const SocketAddress& b)
{
  if (a.Length == 0 || b.Length == 0)
    return a.Length == b.Length;

  const auto& x = a.Storage;
  const auto& y = b.Storage;
  if (x.Any.sa_family != y.Any.sa_family)
    return false;
  if (x.Any.sa_family == AF_INET)
    return x.IPv4.sin_port == y.IPv4.sin_port && x.IPv4.sin_addr.s_addr == y.IPv4.sin_addr.s_addr;
  if (x.Any.sa_family == AF_INET6)
    return x.IPv6.sin6_port == y.IPv6.sin6_port && IN6_ARE_ADDR_EQUAL(&x.IPv6.sin6_addr, &y.IPv6.sin6_addr);
  return a.Length == b.Length && std::memcmp(x.Bytes, y.Bytes, a.Length) == 0;
}

bool IsLoopbackAddress(const SocketAddress& address)
{
  if (SocketAddress plain = address; MappedToIPv4(plain))
    return GetIPv4Address(plain) == htonl(INADDR_LOOPBACK);
  return GetAddressFamily(address) == AF_INET6 && IN6_IS_ADDR_LOOPBACK(&address.Storage.IPv6.sin6_addr);
}

bool MappedToIPv4(SocketAddress& address)
{
  const in6_addr& host = address.Storage.IPv6.sin6_addr;
  if (GetAddressFamily(address) == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&host))
    address = MakeAddress(in_addr{host.s6_addr32[MappedWord]}, GetAddressPort(address));
  return GetAddressFamily(address) == AF_INET;
}

bool IPv4ToMapped(SocketAddress& address)
{
  if (GetAddressFamily(address) == AF_INET)
  {
    in6_addr host{};
    host.s6_addr32[MappedWord - 1] = htonl(0xFFFF);
    host.s6_addr32[MappedWord] = GetIPv4Address(address);
    address = MakeAddress(host, GetAddressPort(address));
  }
  return GetAddressFamily(address) == AF_INET6;
}

} // namespace Network
