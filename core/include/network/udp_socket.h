// Non-blocking datagram sockets, with multicast on both families. Failures are results, and without a descriptor
// everything but binding fails.
//
//   class Listener : public Network::UDPInterfaceSocket { void OnDatagram(...) override; } listener;
//   if (listener.BindWithPacketInfo(any, false))
//     multiplexer.AddSocket(&listener);
#pragma once

#include <network/interfaces.h>

namespace Network
{

/// The local end of a datagram: where it arrived, or where it shall leave.
struct PacketAddress
{
  static constexpr uint32_t NO_INTERFACE = 0xFFFFFFFF;

  SocketAddress Address;
  uint32_t InterfaceIndex = NO_INTERFACE;
};

class UDPSocketBase : public Socket
{
public:
  /// Makes the descriptor. False also when there is one already.
  bool Bind(const SocketAddress& address, bool reuseAddress);
  /// The same, and has each received datagram tell its local end.
  bool BindWithPacketInfo(const SocketAddress& address, bool reuseAddress);

  bool SendTo(const void* data, uint64_t size, const SocketAddress& to);
  /// Sends through the interface of `from`, unless its address is empty. For IPv6 the kernel chooses the source.
  bool SendFrom(const void* data, uint64_t size, const SocketAddress& to, const PacketAddress& from);

  /// The wildcard address leaves the choice of the interface to the kernel.
  bool SetMembershipIPv4(const SocketAddress& group, const SocketAddress& interfaceAddress, bool join);
  /// The same by the interface's index, which also tells apart two interfaces with one address and leaves one whose
  /// address is gone or has moved. Null leaves the choice of the interface to the kernel.
  bool SetMembershipIPv4(const SocketAddress& group, const InterfaceRecord* interface, bool join);
  bool SetMulticastInterfaceIPv4(const SocketAddress& interfaceAddress);
  bool SetMulticastTtlIPv4(uint32_t ttl);

  /// Null leaves the choice of the interface to the kernel.
  bool SetMembershipIPv6(const SocketAddress& group, const InterfaceRecord* interface, bool join);
  bool SetMulticastInterfaceIPv6(const InterfaceRecord* interface);
  bool SetMulticastHopsIPv6(uint32_t hops);
};

/// Receives, once it is added to a multiplexer.
class UDPInterfaceSocket : public UDPSocketBase
{
public:
  /// A longer datagram is delivered cut.
  static constexpr size_t MaxDatagramSize = 2048;

  /// Reads one datagram and delivers it, unless it is empty.
  void OnEvent() override;

  /// `to` has port 0, and is empty unless the socket was bound with packet information.
  virtual void OnDatagram(const void* data, uint64_t size, const SocketAddress& from, const PacketAddress& to) = 0;
};

} // namespace Network
