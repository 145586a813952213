// The steps of ComputerConnector::Connect. All run on the connecting thread, without the browser lock.
#pragma once

#include "computer.h"
#include "connection.h"
#include "policy_callback.h"

#include <network/ssl/ssl_client.h>

namespace Network
{

inline constexpr Common::SourceUnit ComputerUnit{"core/network/computer"};

/// All that one call of Connect goes by.
struct ConnectPlan
{
  AuthenticatorFactory* Factory = nullptr;
  CheckCertificateCallback* CertificateCheck = nullptr;

  uint16_t ComponentId = 0;
  uint16_t NegotiatedVersion = 0;
  uint16_t Group = 0;
  Common::Bytes Pairs; ///< The id and the version, as they are sent.
  bool AuthenticationRequired = false;

  SocketAddress Address;
  std::string PipeName;
  bool PipeAllowed = false;

  String TargetName;
  Credentials Login;    ///< After a success, those that the agent accepted.
  uint32_t Methods = 0; ///< The capabilities that are still candidates. Each attempt can only narrow them.
};

/// Fills the plan from what the computer announced.
Common::Error CheckConnect(const ComputerRecord& record, const ComponentRequest& request, ConnectPlan& plan);

/// Connects, as often as it takes, and gives the stream on which the agent has accepted the request.
Common::Error ProcessConnect(const std::shared_ptr<ComputerRecord>& record, ConnectPlan& plan,
                             std::unique_ptr<StreamSocket>& stream);

/// What ProcessSsl did to one connection.
struct TlsUpgrade
{
  ~TlsUpgrade()
  {
    if (Callback)
      Callback->ForgetObserver();
  }

  SSLClient* Client = nullptr; ///< The connection owns it. Null without TLS.
  bool HandshakeOnlyTls = false;
  std::shared_ptr<PolicyBasedCallback> Callback;
};

/// Agrees on encryption with the agent, and starts it. A failed TLS handshake is thrown.
Common::Error ProcessSsl(const ComputerRecord& record, const ConnectPlan& plan, Connection& connection,
                         TlsUpgrade& upgrade);

/// Sends the connect request without a token.
Common::Error RequestAnonymously(Connection& connection, const ConnectPlan& plan);

/// Sends the connect request and authenticates. ACCESS_DENIED means that other credentials may help.
Common::Error RequestAuthenticated(Connection& connection, ConnectPlan& plan, const TlsUpgrade& tls);

} // namespace Network
