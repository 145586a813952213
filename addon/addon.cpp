// The module's add-on, and the piece to replace with your own. It finds computers, and has one of them echo a text.
#include "options.h"

#include <addons/addon.h>
#include <common/text.h>
#include <network/browser.h>

#include <algorithm>
#include <cstdio>

namespace
{

constexpr int Failure = 1;
constexpr int WrongUsage = 2;

constexpr uint32_t BrowseMs = 3000;
constexpr uint32_t Requests = 6; ///< They go out half a second apart.

int Fail(const std::string& reason)
{
  std::fprintf(stderr, "korvane: %s\n", reason.c_str());
  return Failure;
}

/// Lives on the stack, for longer than the browser that holds it.
class FirstReply final : public NotificationCallback
{
public:
  void OnChanged(i_dir*) override { Came.Set(); }
  void Destroy() override {}

  Common::Event Came{true, false};
};

/// Returns the first computer, if there is any.
std::unique_ptr<file_identifier> ListComputers(i_dir& browser)
{
  std::unique_ptr<file_identifier> first;
  for (const auto computer = browser.GetIterator(); !computer->Bad(); computer->Next())
  {
    // Anyone on the network can send a name, and must not get to steer the terminal with it.
    String name = computer->GetName();
    std::ranges::replace_if(
      name, [](char16_t unit) { return unit < 0x20 || (unit >= 0x7F && unit < 0xA0); }, u'?');
    std::fprintf(stderr, "computer found: %s\n", Common::ToUtf8(name).c_str());
    if (!first)
      first = computer->GetIdentifier();
  }
  return first;
}

std::unique_ptr<file_identifier> Browse(const Network::ComputerBrowserConfig& config,
                                        const Network::SocketAddress& target, bool oneIsEnough)
{
  FirstReply reply;
  Network::ComputerBrowser browser(config);
  if (oneIsEnough)
    browser.EnableNotification(&reply);
  if (target.Length != 0)
    browser.AddTarget(target);
  browser.StartBrowsing(Requests);
  static_cast<void>(reply.Came.Wait(BrowseMs));
  return ListComputers(browser);
}

int Echo(Network::ComputerConnector& computer, uint16_t component, const std::string& text)
{
  std::unique_ptr<Network::StreamSocket> stream;
  uint16_t version = 0;
  if (Common::Error error = computer.Connect({component}, &version, nullptr, stream, nullptr); error.Failed())
    throw Common::Error(std::move(error));
  std::fprintf(stderr, "connected: component %#x, version %u\n", component, version);

  if (!stream->Write(text.data(), text.size(), nullptr, 0, nullptr, 0))
    return Fail("the text could not be sent");
  std::string answer(text.size(), 0);
  if (stream->Read(answer.data(), answer.size(), nullptr, 0, false) != answer.size())
    return Fail("the answer is shorter than the text");

  answer += '\n';
  if (std::fwrite(answer.data(), answer.size(), 1, stdout) != 1 || std::fflush(stdout) != 0)
    return Fail("the answer could not be printed");
  return 0;
}

class KorvaneAddon final : public Core::AddonImpl
{
public:
  const char* GetName() const override { return "korvane"; }

  int Run(const std::vector<std::string>& arguments) override
  {
    std::string wrong;
    const auto options = ParseOptions(arguments, wrong);
    if (!options)
    {
      std::fprintf(stderr, "korvane: %s\n%s", wrong.c_str(), Usage);
      return WrongUsage;
    }

    Network::ComputerBrowserConfig config(!options->Target);
    if (options->UdpPort)
      config.ServerUDPPort = *options->UdpPort;
    if (config.ServerUDPPort == 0 || config.ServerUDPPort > UINT16_MAX)
      return Fail("no computer found: the agents' UDP port is not set; give --udp-port");

    Network::SocketAddress target;
    if (options->Target)
    {
      Network::ParseAddress(target, options->Target->c_str(), AF_UNSPEC);
      if (target.Length == 0)
        return Fail("no computer found: " + *options->Target + " has no address");
      Network::SetAddressPort(target, config.ServerUDPPort);
    }

    const auto computer = Browse(config, target, options->Target || options->Component);
    if (!computer)
      return Fail("no computer found at UDP port " + std::to_string(config.ServerUDPPort));
    if (!options->Component || !options->Text)
      return 0;
    return Echo(dynamic_cast<Network::ComputerConnector&>(*computer), *options->Component, *options->Text);
  }
};

} // namespace

void Core::CreateAddons(Module&, HostController* host)
{
  host->RegisterAddon(std::make_unique<KorvaneAddon>());
}
