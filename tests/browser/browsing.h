// What the tests of discovery and connection share.
#pragma once

#include <support/agent.h>
#include <support/errors.h>
#include <support/process.h>
#include <support/sandbox.h>
#include <support/tls_library.h>

#include <common/bytes.h>
#include <common/text.h>
#include <network/browser.h>

using namespace Network;
using namespace Testing;
using testing::AllOf;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;

inline SocketAddress At(const char* host, uint16_t port = 0)
{
  SocketAddress address;
  ParseAddress(address, host, AF_UNSPEC);
  SetAddressPort(address, port);
  return address;
}

/// The client's policy for connecting as usual: the default where the library has the anonymous suites, and elsewhere
/// one that requires a certificate and trusts the self-signed one that the agent then shows.
inline EncryptionPolicy UsualEncryption()
{
  if (HasAnonymousSuites())
    return {};
  return {.Encryption = POLICY_ALLOWED, .CertificateAuthentication = POLICY_REQUIRED, .TrustSelfSigned = true};
}

inline ComputerBrowserConfig ConfigFor(uint16_t agentPort, const EncryptionPolicy& client = UsualEncryption())
{
  ComputerBrowserConfig config;
  config.ServerUDPPort = agentPort;
  config.ServiceName = "svc";
  config.Encryption.Client = client;
  return config;
}

inline std::vector<std::string> Names(i_dir& browser)
{
  std::vector<std::string> names;
  for (const auto entry = browser.GetIterator(); !entry->Bad(); entry->Next())
    names.push_back(Common::ToUtf8(entry->GetName()));
  return names;
}

/// Runs `action`, and waits until a reply has brought `host` to a computer.
inline void AwaitReply(ComputerBrowser& browser, const char* host, const std::function<void()>& action)
{
  Common::Event came(true, false);
  browser.AddWaiter(At(host), &came);
  action();
  EXPECT_TRUE(came.Wait(PatienceMs)) << host;
  browser.RemoveWaiter(At(host));
}

/// A browser whose replies the test makes up.
struct Staged
{
  Staged()
  {
    Browser->AddTarget(At("127.0.0.1", Sender.Port()));
    Browser->StartBrowsing(1);
    Sender.AwaitRequest();
  }

  /// Returns once the browser has taken this reply from 127.0.0.`host`, and so all that were sent before it.
  void Announce(const Common::Bytes& reply, uint8_t host)
  {
    AwaitReply(*Browser, ("127.0.0." + std::to_string(host)).c_str(), [&] { Sender.Send(reply, host); });
  }

  void Announce(const char16_t* name, uint8_t host, uint32_t id = 1)
  {
    Announce(Testing::BrowseReply(name, id, 1), host);
  }

  Announcer Sender;
  std::unique_ptr<ComputerBrowser> Browser = std::make_unique<ComputerBrowser>(ConfigFor(Sender.Port()));
};

using Stream = std::unique_ptr<StreamSocket>;

/// A browser that has found an agent. Connecting reads the machine's settings, so that needs the sandbox.
struct Client
{
  explicit Client(const ComputerBrowserConfig& config, const char* host = "127.0.0.1") : Browser(config)
  {
    Browser.AddTarget(At(host, config.ServerUDPPort));
    AwaitReply(Browser, host, [&] { Browser.StartBrowsing(1); });
    Computer = Browser.GetIterator()->GetIdentifier();
  }

  explicit Client(const Agent& agent, const EncryptionPolicy& policy = UsualEncryption())
    : Client(ConfigFor(agent.UdpPort(), policy))
  {}

  ComputerConnector& Connector() const { return dynamic_cast<ComputerConnector&>(*Computer); }

  Common::Error Connect(uint16_t component, Stream& stream, AuthenticatorFactory* factory = nullptr,
                        CheckCertificateCallback* check = nullptr) const
  {
    return Connector().Connect({component}, nullptr, factory, stream, check);
  }

  /// Connects, has a text echoed and disconnects. Gives the error, also if that was thrown.
  Common::Error Visit(uint16_t component, AuthenticatorFactory* factory = nullptr,
                      CheckCertificateCallback* check = nullptr) const;

  ComputerBrowser Browser;
  std::unique_ptr<file_identifier> Computer;
};

inline bool Echoes(const Stream& stream, const std::string& text = "ping")
{
  std::string answer(text.size(), 0);
  return stream && stream->Write(text.data(), text.size(), nullptr, 0, nullptr, 0) &&
         stream->Read(answer.data(), answer.size(), nullptr, 0, false) == answer.size() && answer == text;
}

inline Common::Error Client::Visit(uint16_t component, AuthenticatorFactory* factory,
                                   CheckCertificateCallback* check) const
{
  Stream stream;
  Common::Error returned;
  const Common::Error thrown = ThrownBy([&] { returned = Connect(component, stream, factory, check); });
  const Common::Error& error = thrown.Failed() ? thrown : returned;
  EXPECT_EQ(Echoes(stream), !error.Failed());
  return error;
}

inline void SetPassword(i_dir& computer, const char16_t* userName, const char16_t* password)
{
  SetPasswordRequest request;
  request.UserName = userName;
  request.Password = password;
  computer.IOCTL(&request);
  EXPECT_THAT(computer.TakeError(), Succeeds());
}

/// For the stack: it counts how often it was called, and notices when nobody else holds it any more.
struct Callback final : NotificationCallback
{
  explicit Callback(std::function<void(i_dir&)> action = [](i_dir&) {}) : Action(std::move(action)) {}

  ~Callback()
  {
    ReleaseNotificationCallback(this);
    EXPECT_TRUE(Released.Wait(PatienceMs));
  }

  void OnChanged(i_dir* directory) override
  {
    Action(*directory);
    ++Calls;
  }

  void Destroy() override { Released.Set(); }

  [[nodiscard]] bool Reaches(int calls) const
  {
    return Eventually([&] { return Calls >= calls; });
  }

  const std::function<void(i_dir&)> Action;
  std::atomic<int> Calls = 0;
  Common::Event Released{true, false};
};

/// Writes a top-level key of the machine's registry by hand. Each subkey is a name and the texts of its values.
using Values = std::vector<std::pair<std::string, std::string>>;
inline void WriteKeyFile(const std::string& name, const std::vector<std::pair<std::string, Values>>& subkeys)
{
  std::string xml = "<registry name='" + name + "'>";
  for (const auto& [subkey, values] : subkeys)
  {
    xml += "<key name='" + subkey + "'>";
    for (const auto& [value, text] : values)
      xml += "<value name='" + value + "' type='TString'>\"" + text + "\"</value>";
    xml += "</key>";
  }
  WriteFile("/etc/Korvane/" + name + ".config", xml + "</registry>");
}
