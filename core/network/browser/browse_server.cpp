#include "browse_server.h"

#include "computer.h"

namespace Network
{
namespace
{

/// Calls `action` with each interface and each of its addresses of the family. Returns whether any call succeeded.
template <typename Action>
bool OnEachAddress(const std::vector<InterfaceRecord>& interfaces, uint16_t family, Action action)
{
  bool succeeded = false;
  for (const InterfaceRecord& interface : interfaces)
  {
    for (const InterfaceAddress& local : interface.Addresses)
      succeeded |= GetAddressFamily(local.Address) == family && action(interface, local.Address);
  }
  return succeeded;
}

} // namespace

void BrowseServerBase::InitSockets()
{
  // Watching first, no change can fall between the two.
  if (AddressWatch.Open())
    AddSocket(&AddressWatch);
  RefreshInterfaces();
}

void BrowseServerBase::RefreshInterfaces()
{
  std::vector<InterfaceRecord> interfaces;
  GetInterfaceList(interfaces, AF_UNSPEC);
  const Common::ScopedLock lock(BrowserLock);
  Interfaces = std::move(interfaces);
}

bool BrowseServerBase::BindIPv6(uint32_t port)
{
  return Bind(MakeAddress(in6addr_any, port));
}

bool BrowseServerBase::BindIPv4(uint32_t port)
{
  return Bind(MakeAddress(in_addr{INADDR_ANY}, port));
}

bool BrowseServerBase::Bind(const SocketAddress& address)
{
  if (!BrowseSocket.BindWithPacketInfo(address, false))
    return false;
  AddSocket(&BrowseSocket);
  return true;
}

void BrowseServerBase::JoinGroupsIPv6()
{
  for (const MulticastGroup& group : MulticastGroups)
  {
    bool joined = false;
    for (const InterfaceRecord& interface : Interfaces)
      joined |= BrowseSocket.SetMembershipIPv6(group.Address, &interface, true);
    if (!joined)
      BrowseSocket.SetMembershipIPv6(group.Address, nullptr, true);
  }
}

void BrowseServerBase::JoinGroupsIPv4()
{
  for (const MulticastGroup& group : MulticastGroups)
  {
    const auto join = [&](const InterfaceRecord&, const SocketAddress& local) {
      return BrowseSocket.SetMembershipIPv4(group.Address, local, true);
    };
    if (GetAddressFamily(group.Address) == AF_INET && !OnEachAddress(Interfaces, AF_INET, join))
      BrowseSocket.SetMembershipIPv4(group.Address, MakeAddress(in_addr{INADDR_ANY}), true);
  }
}

void BrowseServerBase::SendTo(Common::ByteView datagram, const SocketAddress& address)
{
  BrowseSocket.SendTo(datagram.data(), datagram.size(), address);
}

void BrowseServerBase::SendToAllInterfaces(Common::ByteView datagram, uint32_t port)
{
  for (const MulticastGroup& group : MulticastGroups)
  {
    SocketAddress destination = group.Address;
    SetAddressPort(destination, port);
    const auto send = [&](const InterfaceRecord& interface, const SocketAddress& local) {
      return SelectInterface(group, &interface, local) &&
             BrowseSocket.SendFrom(datagram.data(), datagram.size(), destination, {local, interface.Index});
    };
    if (!OnEachAddress(Interfaces, GetAddressFamily(destination), send) &&
        SelectInterface(group, nullptr, MakeAddress(in_addr{INADDR_ANY})))
      SendTo(datagram, destination);
  }
}

/// IPv4 names an interface by one of its addresses, and IPv6 by its record.
bool BrowseServerBase::SelectInterface(const MulticastGroup& group, const InterfaceRecord* interface,
                                       const SocketAddress& address)
{
  const uint16_t family = GetAddressFamily(group.Address);
  if (family == AF_INET && BrowseSocket.SetMulticastInterfaceIPv4(address))
    BrowseSocket.SetMulticastTtlIPv4(group.HopLimit);
  else if (family == AF_INET6 && BrowseSocket.SetMulticastInterfaceIPv6(interface))
    BrowseSocket.SetMulticastHopsIPv6(group.HopLimit);
  else
    return false;
  return true;
}

} // namespace Network
