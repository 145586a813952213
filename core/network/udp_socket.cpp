/*
 * Sends and receives datagrams on a non-blocking socket that Bind creates, and sets its multicast
 * options. Packet information travels beside the data in ancillary messages: BindWithPacketInfo
 * asks the kernel for them, DecodePacketInfo reads from them where a datagram arrived, and
 * EncodePacketInfo builds them for SendFrom. OnEvent receives one datagram and passes it on to
 * OnDatagram with its sender and that information.
 */
#include <network/udp_socket.h>

#include "kernel_records.h"
#include "socket_message.h"

namespace Network
{
namespace
{

constexpr size_t MaxAncillarySize = 1024;

in_addr HostOf(const SocketAddress& address)
{
  return {GetIPv4Address(address)};
}

uint32_t IndexOf(const InterfaceRecord* interface)
{
  return interface ? interface->Index : 0;
}

/// Nothing unless `from` is IPv4 or IPv6.
Common::Bytes EncodePacketInfo(const PacketAddress& from)
{
  const uint16_t family = GetAddressFamily(from.Address);
  if (family == AF_INET)
  {
    const in_pktinfo info{static_cast<int>(from.InterfaceIndex), HostOf(from.Address), HostOf(from.Address)};
    return EncodeAncillary({IPPROTO_IP, IP_PKTINFO, Common::AsBytes(&info, sizeof info)});
  }
  if (family == AF_INET6)
  {
    const in6_pktinfo info{in6addr_any, from.InterfaceIndex};
    return EncodeAncillary({IPPROTO_IPV6, IPV6_PKTINFO, Common::AsBytes(&info, sizeof info)});
  }
  return {};
}

PacketAddress DecodePacketInfo(const msghdr& received)
{
  for (const AncillaryMessage& message : DecodeAncillary(received))
  {
    // Takes ipi_spec_dst, the local address, and not ipi_addr, the destination in the header. The
    // latter may be a multicast or broadcast address, which cannot serve as the source of a reply.
    if (const auto info = ReadStructure<in_pktinfo>(message.Data); info && message.Is(IPPROTO_IP, IP_PKTINFO))
      return {MakeAddress(info->ipi_spec_dst), static_cast<uint32_t>(info->ipi_ifindex)};
    if (const auto info = ReadStructure<in6_pktinfo>(message.Data); info && message.Is(IPPROTO_IPV6, IPV6_PKTINFO))
      return {MakeAddress(info->ipi6_addr), info->ipi6_ifindex};
  }
  return {};
}

} // namespace

bool UDPSocketBase::Bind(const SocketAddress& address, bool reuseAddress)
{
  // A socket that exists already is kept and makes the call fail, as does an empty address.
  if (SocketHandle || address.Length == 0 || !Create(GetAddressFamily(address), SOCK_DGRAM, 0))
    return false;
  // SO_REUSEADDR has an effect on the bind only if it is set before. Non-blocking mode keeps
  // OnEvent from stalling when no datagram is waiting.
  if ((!reuseAddress || SetOption(SOL_SOCKET, SO_REUSEADDR, 1)) && SetNonBlocking(*this, true) &&
      bind(SocketHandle.Get(), &address.Storage.Any, address.Length) == 0)
    return true;
  Close();
  return false;
}

bool UDPSocketBase::BindWithPacketInfo(const SocketAddress& address, bool reuseAddress)
{
  if (!Bind(address, reuseAddress))
    return false;
  // The result tells of the bind alone. If the option cannot be set, datagrams still arrive, but
  // DecodePacketInfo finds nothing and returns an empty PacketAddress.
  if (GetAddressFamily(address) == AF_INET)
    SetOption(IPPROTO_IP, IP_PKTINFO, 1);
  else if (GetAddressFamily(address) == AF_INET6)
    SetOption(IPPROTO_IPV6, IPV6_RECVPKTINFO, 1);
  return true;
}

bool UDPSocketBase::SendTo(const void* data, uint64_t size, const SocketAddress& to)
{
  // The signed result is compared by value, so that -1 never equals an unsigned size.
  return SocketHandle && std::cmp_equal(sendto(SocketHandle.Get(), data, size, 0, &to.Storage.Any, to.Length), size);
}

bool UDPSocketBase::SendFrom(const void* data, uint64_t size, const SocketAddress& to, const PacketAddress& from)
{
  iovec vectors[] = {MakeVector(data, size)};
  Common::Bytes ancillary = EncodePacketInfo(from);
  // The message holds pointers to the vectors and the ancillary bytes, so both must live until
  // sendmsg returns. Its name field is not const, though sendmsg only reads the address; hence the
  // cast below.
  msghdr message = MakeMessage(vectors, ancillary);
  message.msg_name = const_cast<sockaddr*>(&to.Storage.Any);
  message.msg_namelen = to.Length;
  return SocketHandle && std::cmp_equal(sendmsg(SocketHandle.Get(), &message, 0), size);
}

bool UDPSocketBase::SetMembershipIPv4(const SocketAddress& group, const SocketAddress& interfaceAddress, bool join)
{
  return SetOption(IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP,
                   ip_mreq{HostOf(group), HostOf(interfaceAddress)});
}

bool UDPSocketBase::SetMembershipIPv4(const SocketAddress& group, const InterfaceRecord* interface, bool join)
{
  // Unlike ip_mreq above, ip_mreqn can name the interface by index. A null interface gives index
  // 0, which leaves the choice to the kernel.
  return SetOption(IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP,
                   ip_mreqn{HostOf(group), {INADDR_ANY}, static_cast<int>(IndexOf(interface))});
}

bool UDPSocketBase::SetMulticastInterfaceIPv4(const SocketAddress& interfaceAddress)
{
  return SetOption(IPPROTO_IP, IP_MULTICAST_IF, HostOf(interfaceAddress));
}

bool UDPSocketBase::SetMulticastTtlIPv4(uint32_t ttl)
{
  return SetOption(IPPROTO_IP, IP_MULTICAST_TTL, ttl);
}

bool UDPSocketBase::SetMembershipIPv6(const SocketAddress& group, const InterfaceRecord* interface, bool join)
{
  // The family is checked before the address is read as IPv6, since the storage of another family
  // holds other data there.
  return GetAddressFamily(group) == AF_INET6 &&
         SetOption(IPPROTO_IPV6, join ? IPV6_ADD_MEMBERSHIP : IPV6_DROP_MEMBERSHIP,
                   ipv6_mreq{group.Storage.IPv6.sin6_addr, IndexOf(interface)});
}

bool UDPSocketBase::SetMulticastInterfaceIPv6(const InterfaceRecord* interface)
{
  return SetOption(IPPROTO_IPV6, IPV6_MULTICAST_IF, IndexOf(interface));
}

bool UDPSocketBase::SetMulticastHopsIPv6(uint32_t hops)
{
  return SetOption(IPPROTO_IPV6, IPV6_MULTICAST_HOPS, hops);
}

void UDPInterfaceSocket::OnEvent()
{
  uint8_t data[MaxDatagramSize];
  uint8_t ancillary[MaxAncillarySize];
  SocketAddress from;

  iovec vectors[] = {{data, sizeof data}};
  msghdr message = MakeMessage(vectors, ancillary);
  message.msg_name = &from.Storage;
  // This is the room for the sender's address. recvmsg replaces it with the length actually used,
  // which is why from.Length is set only afterwards.
  message.msg_namelen = sizeof(sockaddr_un);
  const ssize_t size = SocketHandle ? recvmsg(SocketHandle.Get(), &message, 0) : 0;
  // Covers an empty handle, an error, a socket with nothing to read and also an empty datagram;
  // none of them reaches OnDatagram.
  if (size < 1)
    return;

  from.Length = message.msg_namelen;
  // The data lies on this call's stack, so OnDatagram must copy what it wants to keep.
  OnDatagram(data, size, from, DecodePacketInfo(message));
}

} // namespace Network
