// A module that gets every kind of thread in the runtime running, and then ends in the way that it is told to.
// Its arguments are that way, an agent's UDP port, and a directory to watch.
#include <addons/addon.h>
#include <common/event.h>
#include <common/text.h>
#include <file/dir.h>
#include <file/notification.h>
#include <network/browser.h>
#include <network/connector.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

namespace
{

/// Long enough for the host to get to the unloading, were it not held up.
constexpr uint32_t LingerMs = 200;

struct Callback final : NotificationCallback
{
  void OnChanged(i_dir*) override { Action(); }
  void Destroy() override {}

  Common::Event Called{true, false};
  std::function<void()> Action = [this] { Called.Set(); };
};

struct Activity
{
  Activity(uint32_t port, const std::string& directory)
    : Watched(OpenCurrentDir()->OpenDir(Common::ToUtf16(directory).c_str()))
  {
    Watched->EnableNotification(&DirectoryChanged);
    Watched->RemoveDir(u".");
    DirectoryChanged.Called.Wait();

    // As a real add-on does, it takes the machine's settings, which choose the encryption.
    Network::ComputerBrowserConfig config(false);
    config.ServerUDPPort = port;
    Browser.emplace(config);
    Browser->EnableNotification(&ComputerFound);
    Browser->AddTarget(Network::MakeAddress(in_addr{htonl(INADDR_LOOPBACK)}, port));
    Browser->StartBrowsing(1);
    ComputerFound.Called.Wait();

    Computer = Browser->GetIterator()->GetIdentifier();
    auto& connector = dynamic_cast<Network::ComputerConnector&>(*Computer);
    if (const Common::Error error = connector.Connect({0x8001}, nullptr, nullptr, Channel, nullptr); error.Failed())
      throw Common::Error(error);

    char answer[sizeof "echo"] = {};
    Channel->Write("echo", sizeof answer, nullptr, 0, nullptr, 0);
    Channel->Read(answer, sizeof answer, nullptr, 0, false);
    std::puts(answer);
  }

  Callback DirectoryChanged;
  Callback ComputerFound;
  std::unique_ptr<rio_dir> Watched;
  std::optional<Network::ComputerBrowser> Browser;
  std::unique_ptr<file_identifier> Computer;
  std::unique_ptr<Network::StreamSocket> Channel;
};

/// Older than everything that is made on first use, and so destroyed after it.
std::unique_ptr<Activity> KeptToTheEnd;

OUTLIVES_STATICS Callback Lingering;

/// Has a notification thread destroy its own browser, and returns while that thread is still in the module's code.
void LeaveAThreadBehind(uint32_t port)
{
  Network::ComputerBrowserConfig config;
  config.ServerUDPPort = port;
  auto* browser = new Network::ComputerBrowser(config);
  Network::ComputerBrowser asking(*browser);

  Lingering.Action = [browser] {
    delete browser;
    Lingering.Called.Set();
    static_cast<void>(Common::Event(true, false).Wait(LingerMs));
    std::puts("left behind");
  };
  browser->EnableNotification(&Lingering);
  asking.AddTarget(Network::MakeAddress(in_addr{htonl(INADDR_LOOPBACK)}, port));
  asking.StartBrowsing(1);
  Lingering.Called.Wait();
}

class Busy final : public Core::AddonImpl
{
public:
  const char* GetName() const override { return "busy"; }

  int Run(const std::vector<std::string>& arguments) override
  {
    const std::string& ending = arguments.at(0);
    const uint32_t port = std::stoi(arguments.at(1));
    auto activity = std::make_unique<Activity>(port, arguments.at(2));

    if (ending.starts_with("busy"))
      KeptToTheEnd = std::move(activity);
    activity.reset();
    if (ending.starts_with("orphan"))
      LeaveAThreadBehind(port);
    if (ending.ends_with("exit"))
      std::exit(0);
    return 0;
  }
};

} // namespace

void Core::CreateAddons(Module&, HostController* host)
{
  host->RegisterAddon(std::make_unique<Busy>());
}
