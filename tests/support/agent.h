// The other end of discovery and connection: an agent on plain sockets and OpenSSL, which shares no protocol code with
// the runtime. It answers browse requests and the handshake as it is told to, and then echoes: on the connection itself
// for RawComponent, and on every channel of a session for any other.
//
//   Testing::Agent agent;
//   ... browse for 127.0.0.1 at agent.UdpPort(), connect, disconnect ...
//   EXPECT_THAT(agent.Stop(), ElementsAre("tcp, options 1100, query 00, hello, TLS ADH-AES128-SHA, connect ..."));
#pragma once

#include "files.h"

#include <common/mutex.h>
#include <common/owned.h>

#include <functional>
#include <list>
#include <optional>
#include <thread>

#include <netinet/in.h>
#include <openssl/ssl.h>

namespace Testing
{

/// The components that an agent offers, all in versions 2 to 5. Those below 0x8000 need authentication.
inline constexpr uint16_t RawComponent = 0x8000;        ///< Group 0.
inline constexpr uint16_t RawGuardedComponent = 0x0010; ///< Group 0.
inline constexpr uint16_t EchoComponent = 0x8001;       ///< Group 1.
inline constexpr uint16_t GuardedComponent = 0x0011;    ///< Group 1.
inline constexpr uint16_t OtherComponent = 0x8002;      ///< Group 2.

/// A version 0 browse reply. `table` holds three numbers for each entry.
Common::Bytes BrowseReply(std::u16string_view name, uint32_t id, uint16_t tcpPort, uint16_t capabilities = 0,
                          const std::vector<uint16_t>& table = {});

/// Sends any datagram to a browser, from any address of the loopback network and always from the same port.
class Announcer
{
public:
  Announcer();

  uint16_t Port() const;
  /// Waits for a request to 127.0.0.1, which tells where the browser is.
  Common::Bytes AwaitRequest();
  /// Sends from the address that is `host` above 127.0.0.0.
  void Send(Common::ByteView datagram, uint32_t host) const;

  sockaddr_in Browser{};

private:
  Common::Descriptor Udp;
};

struct AgentSettings
{
  String Name = u"echo-agent";
  uint16_t Capabilities = 0x24; ///< Encryption, and the option exchange.

  std::string Address = "127.0.0.1"; ///< Numeric. With a wildcard it also joins its family's group on "near".
  uint16_t UdpPort = 0;
  uint16_t TcpPort = 0;
  std::string PipePath = {}; ///< Where to accept local connections, if anywhere.

  /// The data of the answers to the option exchange and to the encryption query.
  Common::Bytes Options = Hex("3500");
  Common::Bytes Encryption = Hex("00 01");
  /// Gives the data of the answer to a connect request (command 0) or an authentication step (1).
  std::function<Common::Bytes(uint16_t command, Common::ByteView data)> Answer = [](uint16_t, Common::ByteView) {
    return Hex("00 0000");
  };

  /// Installs a certificate and its key. Without it, TLS is anonymous where the library has the anonymous suites, and
  /// elsewhere the agent shows a self-signed certificate for its name.
  std::function<void(SSL_CTX* context)> PrepareTls = {};
  /// Is told each event as it happens, on the connection's thread. False makes the agent hang up there and then.
  std::function<bool(const std::string& event)> OnEvent = [](const std::string&) { return true; };
};

/// Serves one accepted connection to its end, and returns its events, separated by commas.
std::string ServeConnection(int socket, bool isPipe, const AgentSettings& settings, SSL_CTX* tls);

class Agent
{
public:
  /// Throws when a socket cannot be opened.
  explicit Agent(AgentSettings settings = {});
  ~Agent() { Stop(); }

  uint16_t UdpPort() const;
  /// The browse requests received so far.
  std::vector<Common::Bytes> Requests() const;

  /// Reads what clients have already sent, and hangs up. Returns the events of each connection, the oldest first.
  std::vector<std::string> Stop();

private:
  struct Client
  {
    Common::Descriptor Socket;
    std::thread Server;
    std::string Events;
  };

  void ShowOwnCertificate() const;
  void Listen();
  void AnswerRequest();
  void AcceptClient(const Common::Descriptor& listener);

  const AgentSettings Settings;
  const Common::Owned<SSL_CTX, SSL_CTX_free> Tls;
  Common::Descriptor Udp;
  Common::Descriptor Tcp;
  Common::Descriptor Pipe;
  Common::Descriptor StopSignal;
  std::list<Client> Clients;

  mutable Common::Mutex Guard;
  std::vector<Common::Bytes> AllRequests;

  std::thread Listener;
};

} // namespace Testing
