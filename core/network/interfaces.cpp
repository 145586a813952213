/*
 * Asks the kernel over rtnetlink for the Ethernet-like links, their addresses, and the interface
 * that a route leaves by. Both query classes send through Query and take the replies in OnMessage,
 * whose result tells whether more messages are expected. Links are read before addresses, because
 * an address is attached to a record that already exists.
 */
#include <network/interfaces.h>

#include "kernel_records.h"
#include "netlink_socket.h"

#include <climits>

#include <linux/rtnetlink.h>
#include <net/if_arp.h>

namespace Network
{
namespace
{

/// A link is listed when these bits of its type are those of Ethernet.
constexpr uint16_t LinkTypeMask = 0x1009;

constexpr uint32_t NoIndex = 0xFFFFFFFF;

// The result points into `records`, so it is valid only until the container grows. It is const
// when the container is.
template <typename Records>
auto* FindByIndex(Records& records, uint32_t index)
{
  const auto found = std::ranges::find(records, index, &InterfaceRecord::Index);
  return found != records.end() ? &*found : nullptr;
}

/// Empty unless `bytes` are an IPv4 or IPv6 address of that family.
SocketAddress DecodeAddress(uint8_t family, Common::ByteView bytes)
{
  if (const auto host = ReadStructure<in_addr>(bytes); host && family == AF_INET)
    return MakeAddress(*host);
  if (const auto host = ReadStructure<in6_addr>(bytes); host && family == AF_INET6)
    return MakeAddress(*host);
  return {};
}

class NetlinkInterfaceList final : public NetlinkSocket
{
public:
  NetlinkInterfaceList(std::vector<InterfaceRecord>& records, uint16_t family) : Records(records), Family(family) {}

  bool Read()
  {
    // rtgenmsg is a single byte; the array pads it with zeros to the 4 bytes of netlink alignment.
    constexpr uint8_t everyFamily[NLMSG_ALIGN(sizeof(rtgenmsg))] = {AF_PACKET};
    return Query(RTM_GETLINK, NLM_F_ROOT, 1, everyFamily) && Query(RTM_GETADDR, NLM_F_ROOT, 2, everyFamily);
  }

private:
  bool OnMessage(const NetlinkMessage& message) override
  {
    if (message.Type == RTM_NEWLINK)
      AddLink(message);
    else if (message.Type == RTM_NEWADDR)
      AddAddresses(message);
    // A dump spans many messages, and NLMSG_DONE marks its end.
    return message.Type != NLMSG_DONE;
  }

  void AddLink(const NetlinkMessage& message)
  {
    const auto linkType = ReadAt<uint16_t>(message.Body, offsetof(ifinfomsg, ifi_type));
    const auto index = ReadAt<uint32_t>(message.Body, offsetof(ifinfomsg, ifi_index));
    // Ethernet is type 1. Type 801 (0x321) also leaves 1 under the mask and is listed, while
    // loopback, 772 (0x304), leaves 0 and is skipped. An index already listed is not added twice.
    if ((linkType & LinkTypeMask) != ARPHRD_ETHER || FindByIndex(Records, index))
      return;

    InterfaceRecord& record = Records.emplace_back();
    record.Index = index;
    for (const auto& [type, value] : message.Attributes(sizeof(ifinfomsg)))
    {
      if (type == IFLA_ADDRESS && value.size() <= sizeof record.HardwareAddress)
      {
        std::ranges::copy(value, record.HardwareAddress);
        record.HardwareAddressLength = value.size();
      }
      else if (type == IFLA_IFNAME)
      {
        // The strict comparison leaves room for the terminator. For "eth0", `copy` returns 4 and
        // Name[4] becomes 0. A name that does not fit is left out, not shortened.
        if (const std::string_view name = Common::ByteReader(value).ReadText(); name.size() < sizeof record.Name)
          record.Name[name.copy(record.Name, name.size())] = 0;
      }
    }
  }

  void AddAddresses(const NetlinkMessage& message)
  {
    const auto family = ReadAt<uint8_t>(message.Body, offsetof(ifaddrmsg, ifa_family));
    const auto prefixLength = ReadAt<uint8_t>(message.Body, offsetof(ifaddrmsg, ifa_prefixlen));
    InterfaceRecord* record = FindByIndex(Records, ReadAt<uint32_t>(message.Body, offsetof(ifaddrmsg, ifa_index)));
    // Addresses of links that AddLink skipped have no record and are dropped here. AF_UNSPEC lets
    // both families through.
    if (!record || (Family != AF_UNSPEC && Family != family))
      return;

    for (const auto& [type, value] : message.Attributes(sizeof(ifaddrmsg)))
    {
      const SocketAddress address = DecodeAddress(family, value);
      const auto isSame = [&](const InterfaceAddress& known) { return AddressEquals(known.Address, address); };
      // An address reported again is ignored even with another prefix length; the first one stays.
      if (type == IFA_ADDRESS && address.Length != 0 && std::ranges::none_of(record->Addresses, isSame))
        record->Addresses.push_back({address, prefixLength});
    }
  }

  std::vector<InterfaceRecord>& Records;
  const uint16_t Family;
};

class NetlinkRouteInterface final : public NetlinkSocket
{
public:
  /// The index of the interface towards `host`, or NoIndex.
  template <typename Host>
  uint32_t Ask(uint8_t family, const Host& host)
  {
    rtmsg route{};
    route.rtm_family = family;
    // The full length, 32 bits for IPv4 and 128 for IPv6, asks for the route to this one host.
    route.rtm_dst_len = sizeof host * CHAR_BIT;

    Common::ByteWriter body;
    body.WriteBytes(Common::AsBytes(&route, sizeof route));
    // The attribute is its 16-bit length, its type and the address. The length includes the 4-byte
    // header: 8 for IPv4, 20 for IPv6. Both are multiples of 4, so no padding is needed.
    body.Write<uint16_t>(RTA_LENGTH(sizeof host))
      .Write<uint16_t>(RTA_DST)
      .WriteBytes(Common::AsBytes(&host, sizeof host));
    // The result needs no check, since OutputIndex stays NoIndex unless a route message sets it.
    Query(RTM_GETROUTE, 0, 1, body.View());
    return OutputIndex;
  }

private:
  bool OnMessage(const NetlinkMessage& message) override
  {
    for (const auto& [type, value] : message.Attributes(sizeof(rtmsg)))
    {
      if (message.Type == RTM_NEWROUTE && type == RTA_OIF)
        OutputIndex = ReadStructure<uint32_t>(value).value_or(OutputIndex);
    }
    // This request is not a dump, so one message is the whole answer.
    return false;
  }

  uint32_t OutputIndex = NoIndex;
};

} // namespace

// Empties `records` first. On false it may still hold what was read before the failure, such as
// links without addresses.
bool GetInterfaceList(std::vector<InterfaceRecord>& records, uint16_t family)
{
  records.clear();
  return NetlinkInterfaceList(records, family).Read();
}

const InterfaceRecord* GetRouteInterface(const SocketAddress& address, const std::vector<InterfaceRecord>& interfaces)
{
  const uint32_t index = GetRouteInterfaceIndex(address);
  // Null also when a route exists but its interface is not in the list, as with loopback.
  return index != 0 ? FindByIndex(interfaces, index) : nullptr;
}

uint32_t GetRouteInterfaceIndex(const SocketAddress& address)
{
  uint32_t index = NoIndex;
  if (SocketAddress target = address; MappedToIPv4(target))
    index = NetlinkRouteInterface().Ask(AF_INET, target.Storage.IPv4.sin_addr);
  else if (GetAddressFamily(target) == AF_INET6)
    index = NetlinkRouteInterface().Ask(AF_INET6, target.Storage.IPv6.sin6_addr);
  // Linux numbers interfaces from 1, so 0 can stand for no route and for an address of another
  // family.
  return index != NoIndex ? index : 0;
}

} // namespace Network
