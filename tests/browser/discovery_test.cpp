#include "browsing.h"

#include <browser/computer.h>
#include <browser/engine.h>
#include <support/sockets.h>
#include <support/trace_log.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

namespace
{

/// The computer at an address, as its name, capabilities, component ids, and the TCP port of each of its addresses.
std::string Describe(i_dir& browser, const char16_t* address)
{
  const auto computer = browser.GetIterator(address)->GetIdentifier();
  const ComputerRecord& record = *dynamic_cast<ComputerIdentifier&>(*computer).Record;
  const Common::ScopedLock lock(BrowserLock);
  std::string text = Common::ToUtf8(record.Name) + " can " + std::to_string(record.Capabilities) + " offers";
  for (const auto& [id, component] : record.Components)
    text += ' ' + std::to_string(id);
  text += " at";
  for (const SocketAddress& own : record.Addresses)
    text += ' ' + std::to_string(GetAddressPort(own));
  return text;
}

void Ip(const std::string& arguments)
{
  const Outcome run = Testing::Run({"sh", "-c", "ip " + arguments});
  ASSERT_EQ(run.Status, 0) << run.Errors;
}

/// Sets one of the kernel's settings for the sandbox's network.
void Sysctl(const std::string& setting)
{
  const Outcome run = Testing::Run({"sysctl", "-qw", setting});
  ASSERT_EQ(run.Status, 0) << run.Errors;
}

/// Makes this thread, and those it starts, believe in a kernel without IPv6.
bool HideIPv6()
{
  sock_filter rules[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    BPF_JUMP(BPF_JMP | BPF_JEQ, SYS_socket, 0, 3),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args)),
    BPF_JUMP(BPF_JMP | BPF_JEQ, AF_INET6, 0, 1),
    BPF_STMT(BPF_RET, SECCOMP_RET_ERRNO | EAFNOSUPPORT),
    BPF_STMT(BPF_RET, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{std::size(rules), rules};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

/// Whether `link` is a member of `group`, as the kernel lists it.
bool HasJoined(const std::string& link, const std::string& group = "239.255.219.45")
{
  return Testing::Run({"ip", "maddress", "show", link}).Output.find(group) != std::string::npos;
}

TEST(Discovery, FollowsTheLatestReplyFromEachAddress)
{
  Staged staged;
  staged.Announce(Testing::BrowseReply(u"a", 1, 10, 4, {1, 1, 1}), 2);
  staged.Announce(Testing::BrowseReply(u"a", 1, 20, 4, {1, 1, 1}), 3);
  EXPECT_EQ(Describe(*staged.Browser, u"127.0.0.2"), "a can 4 offers 1 at 10 20");

  Common::Event again(true, false);
  staged.Browser->AddWaiter(At("127.0.0.2"), &again);
  staged.Sender.Send(Testing::BrowseReply(u"a", 1, 11, 8, {2, 1, 1}), 2);
  staged.Announce(u"z", 9);
  staged.Browser->RemoveWaiter(At("127.0.0.2"));
  EXPECT_FALSE(again.Wait(0));
  EXPECT_EQ(Describe(*staged.Browser, u"127.0.0.2"), "a can 8 offers 2 at 11 20");

  staged.Sender.Send(Testing::BrowseReply(u"b", 1, 30), 2);
  staged.Announce(u"z", 8);
  EXPECT_FALSE(again.Wait(0));
  EXPECT_EQ(Describe(*staged.Browser, u"127.0.0.2"), "b can 0 offers at 30");
  EXPECT_EQ(Describe(*staged.Browser, u"127.0.0.3"), "a can 8 offers 2 at 20");

  const auto a = staged.Browser->GetIterator()->GetIdentifier();
  staged.Announce(u"b", 3);
  EXPECT_THAT(Names(*staged.Browser), ElementsAre("b", "z"));
  Stream stream;
  EXPECT_THAT(dynamic_cast<ComputerConnector&>(*a).Connect({2}, nullptr, nullptr, stream, nullptr),
              AllOf(FailsWith(COMPUTER_WITHOUT_ADDRESS), RaisedAt("CheckConnect")));
}

TEST(Discovery, IgnoresOtherPortsOtherServicesAndMalformedReplies)
{
  Staged staged;
  staged.Browser->SetServiceId(7);
  staged.Browser->StartBrowsing(1);
  EXPECT_EQ(staged.Sender.AwaitRequest(), Hex("37e50200 0700"));

  staged.Sender.Send(Testing::BrowseReply(u"other service", 1, 1, 0, {6, 1, 1}), 2);
  staged.Sender.Send(Hex("'too short'"), 3);
  Announcer otherPort;
  otherPort.Browser = staged.Sender.Browser;
  otherPort.Send(Testing::BrowseReply(u"other port", 1, 1, 0, {7, 1, 1}), 5);
  staged.Announce(Testing::BrowseReply(u"wanted", 1, 1, 0, {6, 1, 1, 7, 1, 1}), 4);
  EXPECT_THAT(Names(*staged.Browser), ElementsAre("wanted"));
}

TEST(Discovery, TakesNoReplyWithoutTheAgentsPort)
{
  // Only a raw socket sends from port 0, and the default port 0 is no agent's.
  const Common::Bytes reply = Testing::BrowseReply(u"a", 1, 1);
  for (const uint16_t agentPort : {0, 7})
  {
    ComputerBrowserConfig config;
    config.ServerUDPPort = agentPort;
    const auto engine = std::make_shared<ComputerBrowserPrivateData>(config);
    for (const uint16_t port : {0, 7})
      engine->OnDatagram(reply.data(), reply.size(), At("127.0.0.2", port), {});
    EXPECT_EQ(engine->FindByAddress(At("127.0.0.2")) != nullptr, agentPort != 0) << agentPort;
  }
}

/// Nanoseconds that a reply takes from one of the latest addresses of a computer that has `addresses` of them.
double CostOfAReply(uint32_t addresses)
{
  ComputerBrowserConfig config;
  config.ServerUDPPort = 7;
  const auto engine = std::make_shared<ComputerBrowserPrivateData>(config);
  const Common::Bytes reply = Testing::BrowseReply(u"a", 1, 1);
  const auto replyFrom = [&](uint32_t host) {
    engine->OnDatagram(reply.data(), reply.size(), MakeAddress(in_addr{htonl(0x0A000000 + host)}, 7), {});
  };
  for (uint32_t host = 0; host < addresses; ++host)
    replyFrom(host);

  // The best of a few rounds, on a machine that others share.
  constexpr uint32_t replies = 500;
  auto best = std::chrono::nanoseconds::max();
  for (int round = 0; round < 5; ++round)
  {
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t sent = 0; sent < replies; ++sent)
      replyFrom(addresses - 1 - sent % 100);
    best = std::min(best, std::chrono::steady_clock::now() - start);
  }
  return static_cast<double>(best.count()) / replies;
}

TEST(Discovery, TakesAReplyAsSoonFromAComputerWithManyAddresses)
{
  // Each reply is taken under the lock that every browser of the process waits for.
  EXPECT_LT(CostOfAReply(20'000), 3 * CostOfAReply(1'000));
}

TEST(Discovery, RepeatsItsRequestOnlyToTargetsThatHaveNotAnswered)
{
  Announcer silent;
  const Agent agent({.Address = "127.0.0.2", .UdpPort = silent.Port()});
  ComputerBrowser browser(ConfigFor(silent.Port()));
  browser.AddTarget(At("127.0.0.2", silent.Port()));
  AwaitReply(browser, "127.0.0.2", [&] { browser.StartBrowsing(1); });

  browser.AddTarget(At("127.0.0.1", silent.Port()));
  browser.StartBrowsing(3);
  for (int request = 0; request < 3; ++request)
    EXPECT_EQ(silent.AwaitRequest(), Hex("37e50200 0000"));
  EXPECT_THAT(agent.Requests(), SizeIs(1));
}

TEST(Discovery, StartsAgainWhileRepliesComeIn)
{
  Staged staged;
  std::jthread replies([&](const std::stop_token& stop) {
    for (uint32_t count = 0; !stop.stop_requested(); ++count)
      staged.Sender.Send(Testing::BrowseReply(u"a", count % 2, 1), 2);
  });
  for (int i = 0; i < 100; ++i)
  {
    // Once the address has moved, the engine's thread is known to be busy.
    AwaitReply(*staged.Browser, "127.0.0.2", [] {});
    staged.Browser->StartBrowsing(2);
  }
}

TEST(Discovery, OpensNothingWithoutUdp)
{
  ComputerBrowserConfig config;
  config.ClientUDPPort = ComputerBrowserConfig::NO_UDP;
  const size_t threads = CountThreads();
  ComputerBrowser browser(config);
  browser.StartBrowsing(2);
  EXPECT_LE(CountThreads(), threads);
  EXPECT_THAT(browser.GetIterator()->GetError(), AllOf(FailsWith(FILE_UNEXPECTED_END), RaisedAt("FindAvailable", 423)));
}

TEST(Discovery, AsksByMulticastOnBothFamiliesAndAgainFromANewAddress)
{
  RUN_IN_SANDBOX();
  if (!HasIPv6())
    GTEST_SKIP() << "No IPv6.";
  // A link-local address that becomes ready would make the engine ask once more.
  Ip("-6 address flush scope link");
  const Agent four({.Name = u"four", .Address = "0.0.0.0", .UdpPort = 4000});
  const Agent six({.Name = u"six", .Address = "::", .UdpPort = 4000});
  ComputerBrowserConfig config(true);
  config.ServerUDPPort = 4000;
  ComputerBrowser browser(config);

  AwaitReply(browser, "192.0.2.1", [&] { AwaitReply(browser, "2001:db8::1", [&] { browser.StartBrowsing(1); }); });
  EXPECT_THAT(Names(browser), ElementsAre("four", "six"));
  // The agent is on this computer, so it answers from the address that asked.
  AwaitReply(browser, "198.51.100.1", [] { Ip("address add 198.51.100.1/24 dev near"); });

  // This thread sends on the interfaces while the engine's own reads them anew.
  const std::jthread asking([&](const std::stop_token& stop) {
    while (!stop.stop_requested())
      browser.StartBrowsing(1);
  });
  Ip("address delete 198.51.100.1/24 dev near");
  Ip("address add 203.0.113.1/24 dev near");
}

TEST(Discovery, JoinsItsFamilysGroupOnAFixedPortAndOnEachNewInterface)
{
  RUN_IN_SANDBOX();
  ComputerBrowserConfig config(true);
  config.ClientUDPPort = 4001;
  // Far more interfaces come and go, one after another, than one socket can have joined at once. `limit` is the
  // kernel's bound on that, set to `none` and then back to `some`.
  const auto joins = [&](const std::string& group, const std::function<std::string(int)>& addressOf,
                         const std::string& limit, const std::string& none, const std::string& some) {
    Sysctl(limit + '=' + some);
    {
      const ComputerBrowser onAnyPort(ComputerBrowserConfig(true));
      EXPECT_FALSE(HasJoined("near", group));
    }
    const ComputerBrowser browser(config);
    EXPECT_TRUE(HasJoined("near", group));
    for (int link = 0; link < 40; ++link)
    {
      const std::string name = "churn" + std::to_string(link);
      Ip("link add " + name + " up type veth");
      Ip("address add " + addressOf(link) + " dev " + name);
      ASSERT_TRUE(Eventually([&] { return HasJoined(name, group); })) << group << " on " << name;
      Ip("link delete " + name);
    }

    // A join that fails is tried again at the next change.
    const TraceLog log;
    Sysctl(limit + '=' + none);
    Ip("link add late up type veth");
    Ip("address add " + addressOf(40) + " dev late");
    ASSERT_TRUE(Eventually(
      [&] { return std::ranges::count(log.Records(), "Cannot join a discovery group.", &TraceRecord::Text) != 0; }));
    EXPECT_FALSE(HasJoined("late", group));
    Sysctl(limit + '=' + some);
    Ip("address add " + addressOf(41) + " dev late");
    EXPECT_TRUE(Eventually([&] { return HasJoined("late", group); })) << group;
    Ip("link delete late");
  };

  // IPv6 bounds the groups of a socket by its memory for options, which this leaves room for some 18.
  if (HasIPv6())
    joins(
      "ff05::faa5:741e", [](int link) { return "2001:db8:" + std::to_string(link + 1) + "::1/64 nodad"; },
      "net.core.optmem_max", "0", "1024");
  if (!HideIPv6())
    GTEST_SKIP() << "System calls cannot be filtered.";
  joins(
    "239.255.219.45", [](int link) { return "10.0." + std::to_string(link) + ".1/24"; },
    "net.ipv4.igmp_max_memberships", "1", "20");

  Staged staged;
  staged.Announce(u"a", 2);
  EXPECT_EQ(Describe(*staged.Browser, u"127.0.0.2"), "a can 0 offers at 1");
}

TEST(Discovery, KeepsItsGroupOnEachInterfaceWhileAddressesMoveBetweenThem)
{
  RUN_IN_SANDBOX();
  if (!HideIPv6())
    GTEST_SKIP() << "System calls cannot be filtered.";
  // So few that a membership left behind at each move soon keeps out the next.
  Sysctl("net.ipv4.igmp_max_memberships=4");
  Ip("link add one up type veth");
  Ip("link add two up type veth");
  ComputerBrowserConfig config(true);
  config.ClientUDPPort = 4001;
  const TraceLog log;
  const ComputerBrowser browser(config);
  // The kernel joins an interface once, whichever of its addresses asks.
  Ip("address add 10.9.0.1/24 dev one");
  Ip("address add 10.9.1.1/24 dev two");
  Ip("address add 10.9.2.1/24 dev two");
  ASSERT_TRUE(Eventually([&] { return HasJoined("one") && HasJoined("two"); }));
  Ip("address delete 10.9.1.1/24 dev two");
  Ip("address delete 10.9.2.1/24 dev two");
  ASSERT_TRUE(Eventually([&] { return !HasJoined("two"); }));

  std::string from = "one", to = "two";
  for (int move = 0; move < 10; ++move)
  {
    // For a while the address stands on both.
    Ip("address add 10.9.0.1/24 dev " + to);
    ASSERT_TRUE(Eventually([&] { return HasJoined(to) && HasJoined(from); })) << move;
    Ip("address delete 10.9.0.1/24 dev " + from);
    ASSERT_TRUE(Eventually([&] { return HasJoined(to) && !HasJoined(from); })) << move;
    std::swap(from, to);
  }
  EXPECT_EQ(std::ranges::count(log.Records(), "Cannot join a discovery group.", &TraceRecord::Text), 0);
}

TEST(Discovery, JoinsItsGroupWhereTheRouteLeadsWhileNoInterfaceHasAnAddress)
{
  RUN_IN_SANDBOX();
  if (!HideIPv6())
    GTEST_SKIP() << "System calls cannot be filtered.";
  Sysctl("net.ipv4.igmp_max_memberships=4");
  Ip("address delete 192.0.2.1/24 dev near");
  Ip("route add 239.0.0.0/8 dev far");
  ComputerBrowserConfig config(true);
  config.ClientUDPPort = 4001;
  const ComputerBrowser browser(config);
  ASSERT_TRUE(Eventually([&] { return HasJoined("far"); }));

  // As a tunnel that comes back as a new interface does.
  std::string before = "far";
  for (int link = 0; link < 10; ++link)
  {
    const std::string name = "tunnel" + std::to_string(link);
    Ip("link add " + name + " up type veth");
    Ip("route replace 239.0.0.0/8 dev " + name);
    // Loopback is no interface of discovery, but its addresses tell the engine that the routes may have changed.
    Ip("address add 127.0.1." + std::to_string(link) + "/8 dev lo");
    ASSERT_TRUE(Eventually([&] { return HasJoined(name) && !HasJoined(before); })) << name;
    if (before != "far")
      Ip("link delete " + before);
    before = name;
  }

  Ip("address add 192.0.2.1/24 dev near");
  EXPECT_TRUE(Eventually([&] { return HasJoined("near") && !HasJoined(before); }));
}

} // namespace
