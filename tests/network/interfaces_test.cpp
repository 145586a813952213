#include "transport_fixtures.h"

#include "../../core/network/netlink_socket.h"

#include <support/sandbox.h>

#include <network/interfaces.h>

#include <common/bytes.h>

#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>

namespace
{

using namespace Network;
using namespace Testing;
using testing::Contains;
using testing::UnorderedElementsAre;

std::vector<InterfaceRecord> ListInterfaces(uint16_t family)
{
  std::vector<InterfaceRecord> records(1);
  EXPECT_TRUE(GetInterfaceList(records, family));
  // Some kernels give every namespace their idle tunnel devices.
  std::erase_if(records, [](const InterfaceRecord& record) { return record.HardwareAddressLength == 4; });
  return records;
}

/// Each interface as its name followed by its addresses.
std::vector<std::string> Describe(const std::vector<InterfaceRecord>& records)
{
  std::vector<std::string> lines;
  for (const InterfaceRecord& record : records)
  {
    EXPECT_EQ(record.Index, if_nametoindex(record.Name));
    std::string& line = lines.emplace_back(record.Name);
    for (const auto& [address, prefixLength] : record.Addresses)
      line += ' ' + TextOf(address) + '/' + std::to_string(prefixLength);
  }
  return lines;
}

/// Receives until a link comes, and keeps the size of its message.
struct Probe final : NetlinkSocket
{
  bool OnMessage(const NetlinkMessage& message) override
  {
    Size = message.Body.size();
    return message.Type != RTM_NEWLINK;
  }

  size_t Size = 0;
};

TEST(Interfaces, ListsEthernetLinksWithEachAddressOnce)
{
  RUN_IN_SANDBOX();
  Shell("ip link set far down; ip link set far name fifteen-letters address 02:00:00:00:00:2a;"
        "ip address add 192.0.2.1/16 dev near; ip address add 198.51.100.1/30 dev near");

  const auto records = ListInterfaces(AF_INET);
  EXPECT_THAT(Describe(records), UnorderedElementsAre("near 192.0.2.1:0/24 198.51.100.1:0/30", "fifteen-letters"));
  const auto far = std::ranges::find(records, if_nametoindex("fifteen-letters"), &InterfaceRecord::Index);
  ASSERT_NE(far, records.end());
  EXPECT_EQ(Common::Bytes(far->HardwareAddress, far->HardwareAddress + far->HardwareAddressLength),
            Hex("02000000002A"));

  if (HasIPv6())
  {
    EXPECT_THAT(Describe(ListInterfaces(AF_UNSPEC)), Contains(testing::ContainsRegex("/30 .2001:db8::1.:0/64")));
    EXPECT_THAT(Describe(ListInterfaces(AF_INET6)), Contains(testing::StartsWith("near [2001:db8::1]:0/64")));
  }
}

TEST(Interfaces, ReadsLongMessagesWhole)
{
  RUN_IN_SANDBOX();
  // Each alternative name adds some 128 bytes to the link's message.
  const auto addNames = [](int first, int last) {
    const std::string range = std::to_string(first) + ' ' + std::to_string(last);
    return Testing::Run(
      {"sh", "-c", "seq -f 'link property add dev near altname n%0120g' " + range + " | ip -batch -"});
  };
  if (const Outcome added = addNames(1, 64); added.Status != 0)
    GTEST_SKIP() << "No alternative names for links: " << added.Errors;
  EXPECT_THAT(Describe(ListInterfaces(AF_INET)), UnorderedElementsAre("near 192.0.2.1:0/24", "far"));

  // The kernel puts no message of this length into a dump, but does send it when asked for the one link.
  ASSERT_EQ(addNames(65, 400).Status, 0);
  ifinfomsg near{};
  near.ifi_index = if_nametoindex("near");
  Probe probe;
  EXPECT_TRUE(probe.Query(RTM_GETLINK, 0, 1, Common::AsBytes(&near, sizeof near)));
  EXPECT_GT(probe.Size, 400u * 128);
}

TEST(Interfaces, AnErrorFromTheKernelFailsTheQuery)
{
  RUN_IN_SANDBOX();
  ifinfomsg absent{};
  absent.ifi_index = 4711;
  EXPECT_FALSE(Probe().Query(RTM_GETLINK, 0, 1, Common::AsBytes(&absent, sizeof absent)));
}

TEST(Interfaces, FindsTheOneThatARouteLeavesThrough)
{
  RUN_IN_SANDBOX();
  Shell("ip route add 198.51.100.0/24 dev far");
  const auto records = ListInterfaces(AF_UNSPEC);
  const auto routeTo = [&](const SocketAddress& address) {
    const InterfaceRecord* record = GetRouteInterface(address, records);
    return std::string(record ? record->Name : "none");
  };
  EXPECT_EQ(routeTo(Address("192.0.2.9")), "near");
  EXPECT_EQ(routeTo(Address("::ffff:198.51.100.9")), "far");
  EXPECT_EQ(routeTo(Address("2001:db8::9")), HasIPv6() ? "near" : "none");
  for (const SocketAddress& address : {Address("203.0.113.1"), Address("127.0.0.1"), MakeLocalAddress("/p"), {}})
    EXPECT_EQ(routeTo(address), "none") << TextOf(address);
  // The index names also an interface that the list leaves out.
  EXPECT_EQ(GetRouteInterfaceIndex(Address("127.0.0.1")), if_nametoindex("lo"));
  EXPECT_EQ(GetRouteInterfaceIndex(Address("::ffff:198.51.100.9")), if_nametoindex("far"));
  EXPECT_EQ(GetRouteInterfaceIndex(Address("203.0.113.1")), 0u);
}

TEST(Interfaces, TellOfEachNewAddress)
{
  RUN_IN_SANDBOX();
  // Links that are up announce their IPv6 addresses in their own time.
  Shell("ip link set near down; ip link set far down");
  struct : AddressListChangeSocket
  {
    void OnEvent() override {}
  } watch;
  ASSERT_TRUE(watch.Open());
  EXPECT_FALSE(watch.Open());
  pollfd entry{static_cast<int>(watch.GetHandle()), POLLIN, 0};

  for (const std::string address : {"198.51.100.1/24", HasIPv6() ? "2001:db8:1::1/64 nodad" : "203.0.113.1/24"})
  {
    watch.Drain();
    EXPECT_EQ(poll(&entry, 1, 0), 0);
    Shell("ip address add dev lo " + address);
    EXPECT_EQ(poll(&entry, 1, PatienceMs), 1) << address;
  }
}

} // namespace
