#include "transport_fixtures.h"

#include <support/sandbox.h>

#include <network/udp_socket.h>

#include <net/if.h>
#include <poll.h>

namespace
{

using namespace Network;
using namespace Testing;
using testing::_;
using testing::FieldsAre;

constexpr uint16_t SenderPort = 4000;
constexpr uint16_t ReceiverPort = 5000;

struct Datagram
{
  std::string Data, From, To;
  uint32_t InterfaceIndex = 0;
};

class Endpoint final : public UDPInterfaceSocket
{
public:
  bool Send(std::string_view text, const SocketAddress& to, const PacketAddress& from = {})
  {
    return SendFrom(text.data(), text.size(), to, from);
  }

  /// What the next readiness event delivers.
  Datagram Next(uint32_t milliseconds = PatienceMs)
  {
    pollfd entry{static_cast<int>(GetHandle()), POLLIN, 0};
    if (poll(&entry, 1, milliseconds) == 1)
      OnEvent();
    return std::exchange(Latest, {});
  }

private:
  void OnDatagram(const void* data, uint64_t size, const SocketAddress& from, const PacketAddress& to) override
  {
    Latest = {std::string(static_cast<const char*>(data), size), TextOf(from), TextOf(to.Address), to.InterfaceIndex};
  }

  Datagram Latest;
};

/// A sender whose multicast leaves through "near", and a receiver that can hear it on "far".
struct Link
{
  explicit Link(const char* any)
  {
    Near.Index = if_nametoindex("near");
    Far.Index = if_nametoindex("far");
    EXPECT_TRUE(Sender.Bind(Address(any, SenderPort), false));
    EXPECT_TRUE(Receiver.BindWithPacketInfo(Address(any, ReceiverPort), false));
  }

  /// Has the receiver join two groups and leave one. Returns what it heard of the other.
  Datagram JoinAndLeave(const char* kept, const char* left, const std::function<bool(const char*, bool)>& setMembership)
  {
    EXPECT_TRUE(setMembership(kept, true) && setMembership(left, true));
    // A new link takes a moment to carry anything.
    EXPECT_TRUE(Eventually(
      [&] { return Sender.Send("early", Address(left, ReceiverPort)) && Receiver.Next(10).Data == "early"; }));

    EXPECT_TRUE(setMembership(left, false));
    EXPECT_TRUE(Sender.Send("late", Address(left, ReceiverPort)) && Sender.Send("kept", Address(kept, ReceiverPort)));
    Datagram heard = Receiver.Next();
    while (heard.Data == "early")
      heard = Receiver.Next();
    return heard;
  }

  InterfaceRecord Near, Far;
  Endpoint Sender, Receiver;
};

TEST(UDPSocket, BindsOnceAndSharesAPortOnlyWhenAsked)
{
  RUN_IN_SANDBOX();
  const SocketAddress address = Address("127.0.0.1", ReceiverPort);
  Endpoint first, second;
  EXPECT_FALSE(first.Bind({}, true));
  ASSERT_TRUE(first.Bind(address, true));
  EXPECT_FALSE(first.Bind(Address("127.0.0.1"), true));
  EXPECT_TRUE(first.SendTo("x", 1, address));

  EXPECT_FALSE(second.Bind(address, false));
  EXPECT_FALSE(second.SendTo("x", 1, address) || second.Send("x", address) || second.SetMulticastTtlIPv4(1));
  EXPECT_TRUE(second.Bind(address, true));
}

TEST(UDPSocket, DeliversOneDatagramPerEvent)
{
  RUN_IN_SANDBOX();
  const SocketAddress address = Address("127.0.0.1", ReceiverPort);
  Endpoint socket;
  ASSERT_TRUE(socket.Bind(address, false));
  socket.OnEvent();
  for (const std::string& text : {std::string(), std::string(3000, 'x'), std::string("last")})
    EXPECT_TRUE(socket.SendTo(text.data(), text.size(), address));

  EXPECT_EQ(socket.Next().From, "");
  EXPECT_EQ(socket.Next().Data, std::string(2048, 'x'));
  EXPECT_THAT(socket.Next(), FieldsAre("last", "127.0.0.1:5000", "", 0xFFFFFFFF));
}

TEST(UDPSocket, MulticastsOverIPv4)
{
  RUN_IN_SANDBOX();
  // Both ends are one computer's, which would drop its own address as a forged source.
  Shell("ip address add 198.51.100.1/24 dev far; ip address add 192.0.2.2/24 dev near; cd /proc/sys/net/ipv4/conf;"
        "echo 1 >far/accept_local; echo 0 >far/rp_filter; echo 0 >all/rp_filter");
  Link link("0.0.0.0");
  EXPECT_TRUE(link.Sender.SetMulticastInterfaceIPv4(Address("192.0.2.1")) && link.Sender.SetMulticastTtlIPv4(32));
  EXPECT_EQ(OptionOf(link.Sender.GetHandle(), IPPROTO_IP, IP_MULTICAST_TTL), 32);

  const Datagram heard = link.JoinAndLeave("239.1.1.1", "239.1.1.2", [&](const char* group, bool join) {
    return link.Receiver.SetMembershipIPv4(Address(group), Address("198.51.100.1"), join);
  });
  // The local end is the address that would answer, not the group.
  EXPECT_THAT(heard, FieldsAre("kept", "192.0.2.1:4000", "192.0.2.1:0", link.Far.Index));
  const Datagram byIndex = link.JoinAndLeave("239.1.1.3", "239.1.1.4", [&](const char* group, bool join) {
    return link.Receiver.SetMembershipIPv4(Address(group), &link.Far, join);
  });
  EXPECT_THAT(byIndex, FieldsAre("kept", "192.0.2.1:4000", "192.0.2.1:0", link.Far.Index));

  EXPECT_TRUE(link.Sender.SetMulticastInterfaceIPv4(Address("0.0.0.0")));
  EXPECT_TRUE(link.Sender.Send("steered", Address("239.1.1.1", ReceiverPort), {Address("192.0.2.2"), link.Near.Index}));
  EXPECT_THAT(link.Receiver.Next(), FieldsAre("steered", "192.0.2.2:4000", _, link.Far.Index));
}

TEST(UDPSocket, MulticastsOverIPv6)
{
  RUN_IN_SANDBOX();
  if (!HasIPv6())
    GTEST_SKIP() << "The kernel has no IPv6";
  Link link("::");
  EXPECT_TRUE(link.Sender.SetMulticastInterfaceIPv6(&link.Near) && link.Sender.SetMulticastHopsIPv6(32));
  EXPECT_EQ(OptionOf(link.Sender.GetHandle(), IPPROTO_IPV6, IPV6_MULTICAST_HOPS), 32);
  EXPECT_FALSE(link.Receiver.SetMembershipIPv6(Address("239.1.1.1"), &link.Far, true));

  const Datagram heard = link.JoinAndLeave("ff05::101", "ff05::102", [&](const char* group, bool join) {
    return link.Receiver.SetMembershipIPv6(Address(group), &link.Far, join);
  });
  EXPECT_THAT(heard, FieldsAre("kept", "[2001:db8::1]:4000", "[ff05::101]:0", link.Far.Index));

  EXPECT_TRUE(link.Sender.SetMulticastInterfaceIPv6(&link.Far));
  EXPECT_TRUE(
    link.Sender.Send("steered", Address("ff05::101", ReceiverPort), {Address("2001:db8::1"), link.Near.Index}));
  EXPECT_THAT(link.Receiver.Next(), FieldsAre("steered", "[2001:db8::1]:4000", _, link.Far.Index));
}

} // namespace
