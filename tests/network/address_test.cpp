#include "transport_fixtures.h"

#include <support/sandbox.h>

#include <common/text.h>

namespace
{

using namespace Network;
using namespace Testing;
using testing::ElementsAre;
using testing::IsEmpty;

Common::Bytes BytesOf(const SocketAddress& address)
{
  return {address.Storage.Bytes, address.Storage.Bytes + address.Length};
}

std::vector<std::string> Resolve(const char* host, int family, uint32_t port, bool noNetbiosFallback = false)
{
  AddressList list{Address("203.0.113.1")};
  const bool resolved = ResolveAddress(list, host, family, SOCK_STREAM, 0, port, noNetbiosFallback);
  EXPECT_EQ(resolved, !list.empty());
  std::vector<std::string> texts;
  std::ranges::transform(list, std::back_inserter(texts), TextOf);
  return texts;
}

TEST(SocketAddress, HasTheSystemLayout)
{
  SocketAddress address;
  MakeAnyIPv6(address, 0x1234);
  EXPECT_EQ(BytesOf(address), Hex("0A00 1234 00000000 00000000000000000000000000000000 00000000"));
  EXPECT_EQ(GetIPv4Address(address), 0xFFFFFFFF);

  MakeAnyIPv4(address, 0x1234);
  SetAddressPort(address, GetAddressPort(address) + 1);
  EXPECT_EQ(BytesOf(address), Hex("0200 1235 00000000 0000000000000000"));

  address.Length = 15;
  EXPECT_EQ(GetAddressPort(address), 0u);

  SocketAddress local = MakeLocalAddress("/agent");
  SetAddressPort(local, 80);
  EXPECT_STREQ(local.Storage.Local.sun_path, "/agent");
}

TEST(SocketAddress, EqualsByFamilyHostAndPort)
{
  const SocketAddress distinct[] = {{},
                                    Address("10.0.0.1", 80),
                                    Address("10.0.0.1", 81),
                                    Address("10.0.0.2", 80),
                                    Address("::ffff:10.0.0.1", 80),
                                    Address("fe80::1", 80),
                                    Address("fe80::1", 81),
                                    MakeLocalAddress("/a"),
                                    MakeLocalAddress("/b")};
  for (const SocketAddress& a : distinct)
  {
    for (const SocketAddress& b : distinct)
      EXPECT_EQ(AddressEquals(a, b), &a == &b) << &a - distinct << " and " << &b - distinct;
  }

  SocketAddress scoped = Address("fe80::1", 80);
  scoped.Storage.IPv6.sin6_scope_id = scoped.Storage.IPv6.sin6_flowinfo = 3;
  EXPECT_TRUE(AddressEquals(scoped, Address("fe80::1", 80)));
}

TEST(SocketAddress, ConvertsBetweenFamiliesAndKnowsLoopback)
{
  const struct
  {
    SocketAddress Given;
    std::string AsIPv4, AsIPv6;
    bool Loopback;
  } cases[] = {
    {Address("127.0.0.1", 9), "127.0.0.1:9", "[::ffff:127.0.0.1]:9", true},
    {Address("::ffff:127.0.0.1", 9), "127.0.0.1:9", "[::ffff:127.0.0.1]:9", true},
    {Address("::ffff:127.0.0.2", 9), "127.0.0.2:9", "[::ffff:127.0.0.2]:9", false},
    {Address("::1", 9), "", "[::1]:9", true},
    {Address("fe80::1", 9), "", "[fe80::1]:9", false},
    {MakeLocalAddress("/agent"), "", "", false},
    {{}, "", "", false},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(TextOf(c.Given));
    EXPECT_EQ(IsLoopbackAddress(c.Given), c.Loopback);
    for (const auto& [convert, expected] : {std::pair{&MappedToIPv4, c.AsIPv4}, {&IPv4ToMapped, c.AsIPv6}})
    {
      SocketAddress address = c.Given;
      EXPECT_EQ(convert(address), !expected.empty());
      EXPECT_EQ(TextOf(address), expected.empty() ? TextOf(c.Given) : expected);
    }
  }
}

TEST(ResolveAddress, AsksTheResolverAndThenNetbios)
{
  RUN_IN_SANDBOX();
  WriteFile("/etc/hosts", "192.0.2.5 files\n2001:db8::5 files\n");
  setenv("KORVANE_HOST_NETBIOS_NAMES", "files=192.0.2.6 MAIL=192.0.2.7 BAD=nonsense", 1);

  EXPECT_THAT(Resolve("files", AF_INET, 80), ElementsAre("192.0.2.5:80"));
  EXPECT_THAT(Resolve("files", AF_INET6, 0), ElementsAre("[2001:db8::5]:0"));
  EXPECT_THAT(Resolve("MAIL", AF_UNSPEC, 25), ElementsAre("192.0.2.7:25"));
  EXPECT_THAT(Resolve("MAIL", AF_UNSPEC, 25, true), IsEmpty());
  for (const char* host : std::initializer_list<const char*>{"BAD", "unknown", "", nullptr})
    EXPECT_THAT(Resolve(host, AF_UNSPEC, 0), IsEmpty());

  SocketAddress address;
  ParseAddress(address, "FF05::fAA5:741E", AF_INET6);
  EXPECT_EQ(TextOf(address), "[ff05::faa5:741e]:0");
  ParseAddress(address, "unknown", AF_UNSPEC);
  EXPECT_EQ(address.Length, 0u);
}

TEST(ResolveAddress, CutsALocalPath)
{
  SocketAddress address;
  ParseAddress(address, std::string(200, 'p').c_str(), AF_UNIX);
  EXPECT_EQ(BytesOf(address), Hex("0100 '" + std::string(107, 'p') + "' 00"));
}

TEST(IsLocalAddress, KnowsLoopbackAndTheInterfaces)
{
  RUN_IN_SANDBOX();
  EXPECT_TRUE(IsLocalAddress(Address("127.0.0.1", 80)));
  EXPECT_TRUE(IsLocalAddress(Address("192.0.2.1", 80)));
  EXPECT_EQ(IsLocalAddress(Address("2001:db8::1", 80)), HasIPv6());
  EXPECT_FALSE(AnyAddressIsLocal({Address("192.0.2.2"), Address("127.0.0.2"), Address("::ffff:192.0.2.1"), {}}));
  EXPECT_TRUE(AnyAddressIsLocal({Address("192.0.2.2"), Address("192.0.2.1")}));
}

TEST(GetHostName, IsTheKernels)
{
  EXPECT_EQ(Common::ToUtf8(GetHostName()) + '\n', ReadFile("/proc/sys/kernel/hostname"));
}

} // namespace
