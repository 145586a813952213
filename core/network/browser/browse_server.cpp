#include "browse_server.h"

#include "computer.h"

#include <network/errors.h>

#include <algorithm>
#include <optional>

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
  UpdateMemberships(AF_INET6);
}

void BrowseServerBase::JoinGroupsIPv4()
{
  UpdateMemberships(AF_INET);
}

/// The kernel bounds what one socket joins (IPv4 by a count, IPv6 by the socket's option memory), and keeps what was
/// joined on an interface that is gone. Left there, those would soon keep out every new interface.
///
/// Each membership names its interface by index, as the kernel keeps them: an IPv4 address may move to another
/// interface or stand on two, and a leave by address would then take another interface's membership or none.
void BrowseServerBase::UpdateMemberships(uint16_t family)
{
  for (size_t group = 0; group < MulticastGroups.size(); ++group)
  {
    if (GetAddressFamily(MulticastGroups[group].Address) != family)
      continue;
    std::set<Membership> wanted;
    for (const InterfaceRecord& interface : Interfaces)
    {
      const auto isIPv4 = [](const InterfaceAddress& local) { return GetAddressFamily(local.Address) == AF_INET; };
      if (family == AF_INET6 || std::ranges::any_of(interface.Addresses, isIPv4))
        wanted.insert({group, interface.Index});
    }

    // Where no interface can be joined, the group is joined on the one that the kernel would choose, which may be
    // one that is not listed, such as a tunnel. That choice changes with the routes, and is asked again each time.
    const auto fallback = [&]() -> Membership {
      return {group, GetRouteInterfaceIndex(MulticastGroups[group].Address)};
    };
    std::optional<Membership> kept;
    if (wanted.empty())
      kept = fallback();
    for (auto held = Memberships.lower_bound({group}); held != Memberships.end() && held->Group == group;)
    {
      if (wanted.contains(*held) || *held == kept)
        ++held;
      else
      {
        SetMembership(*held, false);
        held = Memberships.erase(held);
      }
    }
    bool joined = false;
    for (const Membership& membership : wanted)
      joined |= Memberships.contains(membership) || Join(membership);
    if (joined)
      continue;
    if (!kept)
      kept = fallback();
    if (kept->Interface == 0)
      Trace(LEVEL_DIAGNOSTIC, "Cannot join a discovery group.");
    else if (!Memberships.contains(*kept))
      Join(*kept);
  }
}

bool BrowseServerBase::Join(const Membership& membership)
{
  if (!SetMembership(membership, true))
  {
    Trace(LEVEL_DIAGNOSTIC, "Cannot join a discovery group.");
    return false;
  }
  Memberships.insert(membership);
  return true;
}

bool BrowseServerBase::SetMembership(const Membership& membership, bool join)
{
  const SocketAddress& group = MulticastGroups[membership.Group].Address;
  InterfaceRecord interface;
  interface.Index = membership.Interface;
  return GetAddressFamily(group) == AF_INET ? BrowseSocket.SetMembershipIPv4(group, &interface, join)
                                            : BrowseSocket.SetMembershipIPv6(group, &interface, join);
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
