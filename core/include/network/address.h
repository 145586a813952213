// Socket addresses: making, comparing and converting them, and resolving names. Nothing here keeps state, throws an
// error or traces, so any thread may call it.
//
//   Network::SocketAddress address;
//   Network::ParseAddress(address, "files.example", AF_UNSPEC);
//   Network::SetAddressPort(address, 9876);
#pragma once

#include <common/types.h>

#include <list>
#include <string_view>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace Network
{

struct SocketAddress
{
  union
  {
    uint8_t Bytes[112];
    sockaddr Any;
    sockaddr_in IPv4;
    sockaddr_in6 IPv6;
    sockaddr_un Local;
  } Storage = {};
  uint32_t Length = 0; ///< The bytes in use; 0 means no address.
};

using AddressList = std::list<SocketAddress>;

/// Ports are in host order everywhere.
SocketAddress MakeAddress(in_addr host, uint32_t port = 0);
SocketAddress MakeAddress(const in6_addr& host, uint32_t port = 0);
/// The path is cut to 107 bytes.
SocketAddress MakeLocalAddress(std::string_view path);
void MakeAnyIPv4(SocketAddress& address, uint32_t port);
void MakeAnyIPv6(SocketAddress& address, uint32_t port);

/// AF_UNSPEC for a record that is too short to be an address.
uint16_t GetAddressFamily(const SocketAddress& address);
/// In network order; all ones unless the address is IPv4.
uint32_t GetIPv4Address(const SocketAddress& address);
/// 0 unless the address is IPv4 or IPv6.
uint32_t GetAddressPort(const SocketAddress& address);
/// Does nothing unless the address is IPv4 or IPv6.
void SetAddressPort(SocketAddress& address, uint32_t port);

/// Compares family, host and port, but neither IPv6 flow information nor scope. Two empty records are equal.
bool AddressEquals(const SocketAddress& a, const SocketAddress& b);
/// Exactly 127.0.0.1, ::ffff:127.0.0.1 and ::1.
bool IsLoopbackAddress(const SocketAddress& address);

/// Turns ::ffff:a.b.c.d into a.b.c.d. Returns whether the address is IPv4 now.
bool MappedToIPv4(SocketAddress& address);
/// Turns a.b.c.d into ::ffff:a.b.c.d. Returns whether the address is IPv6 now.
bool IPv4ToMapped(SocketAddress& address);

/// Replaces `list` with the addresses of a name or numeric text, in the resolver's order, and returns whether there
/// are any. 0 leaves family, type, protocol or port open. With AF_UNIX, `host` is a path. A name that the resolver
/// does not know is tried as a NetBIOS name, which gives an IPv4 address whatever the family.
bool ResolveAddress(AddressList& list, const char* host, int family, int socketType, int protocol, uint32_t port,
                    bool noNetbiosFallback);
/// The first address that `text` resolves to, or an empty one.
void ParseAddress(SocketAddress& address, const char* text, int family);

/// Whether an address, whatever its port, is loopback or belongs to one of the interfaces of GetInterfaceList.
bool AnyAddressIsLocal(const AddressList& list);
bool IsLocalAddress(const SocketAddress& address);

/// Empty when the system does not tell.
String GetHostName();

} // namespace Network
