#include "bench.h"

#include <support/agent.h>
#include <support/process.h>

#include <common/text.h>
#include <network/browser.h>

#include <random>

namespace
{

/// A browser on loopback that knows a number of computers, each at an address of its own.
class Neighbourhood
{
public:
  explicit Neighbourhood(uint32_t computers) : Browser(ConfigFor(Agents.Port()))
  {
    Browser.AddTarget(Loopback(1, Agents.Port()));
    Browser.StartBrowsing(1);
    Agents.AwaitRequest();
    Browser.AddWaiter(Loopback(1, 0), &Taken);

    for (uint32_t id = 0; id < computers; ++id)
    {
      const String name = Common::ToUtf16("workstation-" + std::to_string(id));
      Replies.push_back(Testing::BrowseReply(name, id, 9876, 0x24, {1, 1, 3, 0xFFFF, 0, 0, 2, 1, 1, 3, 1, 1}));
    }
    Send(computers, [id = 0U]() mutable { return id++; });
  }

  /// Has known computers reply in random order, and returns once the browser has taken it all.
  void Chatter(size_t replies)
  {
    Send(replies, [&] { return Random() % Replies.size(); });
  }

private:
  static Network::ComputerBrowserConfig ConfigFor(uint16_t port)
  {
    Network::ComputerBrowserConfig config;
    config.ServerUDPPort = port;
    return config;
  }

  static Network::SocketAddress Loopback(uint32_t host, uint16_t port)
  {
    return Network::MakeAddress(in_addr{htonl(INADDR_LOOPBACK - 1 + host)}, port);
  }

  /// Goes in bursts that fit the socket's buffer. Each ends by moving the watched address to another computer.
  void Send(size_t replies, const std::function<size_t()>& pick)
  {
    constexpr size_t burst = 100;
    for (size_t sent = 1; sent <= replies; ++sent)
    {
      const size_t id = pick();
      Agents.Send(Replies[id], id + 2);
      if (sent % burst != 0)
        continue;
      Agents.Send(Replies[++Bursts % 2], 1);
      Bench::Check(Taken.Wait(Testing::PatienceMs), "the browser took the replies");
    }
  }

  Testing::Announcer Agents;
  Common::Event Taken{false, false};
  Network::ComputerBrowser Browser;
  std::vector<Common::Bytes> Replies;
  std::minstd_rand Random;
  size_t Bursts = 0;
};

// "Ours" is the large network, and the peer the small one.
const Bench::Benchmark DiscoveryScale("discovery_scale", [] {
  constexpr size_t replies = 20'000;
  Neighbourhood large(50'000);
  Neighbourhood small(1'000);
  return Bench::Compare(Bench::Operations(replies), Bench::Timed([&] { large.Chatter(replies); }),
                        Bench::Timed([&] { small.Chatter(replies); }));
});

} // namespace
