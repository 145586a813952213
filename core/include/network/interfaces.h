// The computer's network interfaces, the routes through them and news of their addresses, from the kernel's routing
// netlink. Failures are results, and any thread may ask.
//
//   std::vector<Network::InterfaceRecord> interfaces;
//   if (Network::GetInterfaceList(interfaces, AF_UNSPEC))
//     outgoing = Network::GetRouteInterface(peer, interfaces);
#pragma once

#include <network/address.h>
#include <network/socket.h>

namespace Network
{

struct InterfaceAddress
{
  SocketAddress Address; ///< With port 0.
  uint8_t PrefixLength = 0;
};

struct InterfaceRecord
{
  std::vector<InterfaceAddress> Addresses;
  uint8_t HardwareAddress[8] = {};
  uint32_t HardwareAddressLength = 0;
  uint32_t Index = 0; ///< The kernel's.
  char Name[16] = {};
};

/// Replaces `records` with the Ethernet-like interfaces, which leaves loopback out. Each has its addresses of
/// `family`, or all of them for AF_UNSPEC. After a failure, `records` holds what had been read.
bool GetInterfaceList(std::vector<InterfaceRecord>& records, uint16_t family);

/// The element of `interfaces` through which packets to `address` leave, or null.
const InterfaceRecord* GetRouteInterface(const SocketAddress& address, const std::vector<InterfaceRecord>& interfaces);
/// The index of the interface through which packets to `address` leave, listed or not (loopback, say), or 0.
uint32_t GetRouteInterfaceIndex(const SocketAddress& address);

/// Becomes readable when an IPv4 or IPv6 address comes or goes. Add it to a multiplexer, and in OnEvent call Drain
/// before reading the interface list again.
class AddressListChangeSocket : public Socket
{
public:
  /// False also when it is open already.
  bool Open();
  /// Discards one notice, and does not wait for it.
  void Drain();
};

} // namespace Network
