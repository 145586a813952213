#include "connect.h"
#include "settings.h"

#include <common/bytes.h>
#include <common/registry/registry.h>
#include <network/ssl/errors.h>

namespace Network
{
namespace
{

/// What one attempt knows of the two sides, and what follows from it. It does no input or output.
struct Negotiation
{
  using Refusal = std::optional<Common::CodedMessage>;

  bool ExchangesOptions() const { return Capabilities & CAPABILITY_OPTION_EXCHANGE; }
  bool Encrypts() const { return Capabilities & CAPABILITY_ENCRYPTION; }

  Refusal CheckAgreement() const
  {
    if (Client.Encryption == POLICY_OFF && Agent.Encryption == POLICY_REQUIRED)
      return SERVER_REQUIRES_ENCRYPTION;
    if (Client.Encryption == POLICY_REQUIRED && Agent.Encryption == POLICY_OFF)
      return ENCRYPTION_NOT_AVAILABLE;
    if (Client.CertificateAuthentication == POLICY_OFF && Agent.CertificateAuthentication == POLICY_REQUIRED)
      return SERVER_REQUIRES_CERTIFICATE_AUTHENTICATION;
    if (Client.CertificateAuthentication == POLICY_REQUIRED && Agent.CertificateAuthentication == POLICY_OFF)
      return SERVER_LACKS_CERTIFICATE_AUTHENTICATION;
    return std::nullopt;
  }

  /// An agent that was not told the client's policy learns from this flag that TLS must not fail to start.
  bool QueryFlag() const
  {
    return Client.CertificateAuthentication == POLICY_REQUIRED ||
           (!ExchangesOptions() && Client.Encryption == POLICY_REQUIRED);
  }

  /// Going on in plain text would let anyone on the path strip TLS by spoiling the answer.
  Refusal CheckMissingAnswer() const
  {
    if (Client.Encryption == POLICY_REQUIRED)
      return ENCRYPTION_NOT_AVAILABLE;
    if (Client.CertificateAuthentication == POLICY_REQUIRED)
      return SERVER_CANNOT_START_CERTIFICATE_TLS;
    return std::nullopt;
  }

  Refusal CheckAnswer() const
  {
    if (AgentCanStart || !QueryFlag())
      return std::nullopt;
    return Client.CertificateAuthentication == POLICY_REQUIRED ? SERVER_CANNOT_START_CERTIFICATE_TLS
                                                               : ENCRYPTION_NOT_AVAILABLE;
  }

  bool KeepsTls() const
  {
    if (ExchangesOptions() && Agent.Encryption == POLICY_OFF)
      return false;
    return Client.Encryption == POLICY_REQUIRED || (Client.Encryption == POLICY_ALLOWED && AgentCanStart);
  }

  SSLParameters ChooseParameters() const
  {
    if (Client.CertificateAuthentication == POLICY_REQUIRED)
      return {.CertificatePolicy = CERTIFICATE_POLICY_SERVER, .CipherMode = CIPHER_MODE_AES};
    if (Client.CertificateAuthentication == POLICY_ALLOWED && AgentCanStart)
      return {.CertificatePolicy = CERTIFICATE_POLICY_SERVER, .CipherMode = CIPHER_MODE_DHE_RSA};
    return {.CertificatePolicy = CERTIFICATE_POLICY_NONE, .CipherMode = CIPHER_MODE_ANONYMOUS};
  }

  EncryptionPolicy Client;
  EncryptionPolicy Agent;
  uint32_t Capabilities = 0;
  bool AgentCanStart = false; ///< TLS with a certificate.
};

Negotiation BeginNegotiation(const ComputerRecord& record)
{
  const Common::ScopedLock lock(BrowserLock);
  return {record.Encryption.Client, record.Encryption.Server, record.Capabilities};
}

/// Without a proper answer, the agent's policy stays as it was assumed.
void ExchangeOptions(Connection& connection, Negotiation& negotiation)
{
  SslOptionWord word = 0;
  ComputerBrowserConfig::EncodeOptions(negotiation.Client, word);
  EncodeCallerFlag(false, word);
  const auto reply = ExchangeCommand(connection, COMMAND_OPTION_EXCHANGE, Common::Pack(word));
  if (reply && reply->size() == sizeof word)
    ComputerBrowserConfig::DecodeOptions(Common::ByteReader(*reply).Read<SslOptionWord>(), negotiation.Agent);
}

/// Returns whether there was a proper answer.
bool QueryEncryption(Connection& connection, Negotiation& negotiation)
{
  Trace(LEVEL_DIAGNOSTIC, "Query server for ssl options");
  const auto reply = ExchangeCommand(connection, COMMAND_ENCRYPTION_QUERY, Common::Pack(negotiation.QueryFlag()));
  if (!reply || reply->size() != 2)
    return false;

  Common::ByteReader answer(*reply);
  Trace(LEVEL_DIAGNOSTIC, answer.Read<bool>() ? "Server requires encryption" : "Server supports encryption");
  negotiation.AgentCanStart = answer.Read<bool>();
  if (!negotiation.AgentCanStart)
    Trace(LEVEL_DIAGNOSTIC, "Server can't start encryption");
  return true;
}

/// Talks to the agent, and sets `startTls` if that is what they come to.
Negotiation::Refusal Negotiate(Connection& connection, Negotiation& negotiation, bool& startTls)
{
  const uint32_t wanted = negotiation.Client.Encryption;
  if (wanted == POLICY_REQUIRED && !negotiation.Encrypts())
  {
    Common::TraceText(LEVEL_ERROR, FACILITY, NETWORK_ERROR, Common::GetMessageText(ENCRYPTION_NOT_AVAILABLE.Key));
    return SERVER_WITHOUT_ENCRYPTION;
  }

  bool plain = wanted == POLICY_OFF && !(negotiation.Encrypts() && negotiation.ExchangesOptions());
  if (!plain && negotiation.ExchangesOptions())
  {
    ExchangeOptions(connection, negotiation);
    if (const auto refusal = negotiation.CheckAgreement())
      return refusal;
    plain = wanted == POLICY_OFF && negotiation.Agent.Encryption == POLICY_ALLOWED;
  }
  if (plain)
  {
    Trace(LEVEL_DIAGNOSTIC, "Connect to server without encryption");
    return std::nullopt;
  }

  startTls = QueryEncryption(connection, negotiation);
  return startTls ? negotiation.CheckAnswer() : negotiation.CheckMissingAnswer();
}

/// Where the library lacks the anonymous suites, says which of this system's settings choose TLS that it has, and
/// what that needs. Cipher mode 3 is not among them: without DHE it falls back on ECDHE, whatever the agent offers.
Common::Error SayHowToEncryptHere(const String& computer)
{
  const char16_t* path = ClientEncryptionKeyPath();
  if (!path)
    return {};
  String text = u"To encrypt with the agent's certificate, which this libssl can do, set the value "
                u"CertificateAuthentication of the registry key HKEY_LOCAL_MACHINE\\" +
                String(path) + u" to the text 2";
  if (const String file = Common::KeyFilePath(Common::HKEY_LOCAL_MACHINE, path); !file.empty())
    text += u" (this system keeps that key in the file " + file + u")";
  text += u". The agent then has to show a certificate that names the computer (" + computer +
          u"), and it must be trusted: a self-signed one when the value TrustSelfSigned of the same key is the text 1, "
          u"any other only when the certificate check given to Connect accepts it.";
  return {SSL_CONNECTION_FAILED, text.c_str(), ComputerUnit.Here()};
}

/// `error` with `last` as the reason of its innermost record.
Common::Error EndingWith(const Common::Error& error, const Common::Error& last)
{
  if (!error.Failed())
    return last;
  // The head is shared, so it is copied before its reason changes.
  return Common::Error(error).AttachReason(EndingWith(error.Reason(), last));
}

std::unique_ptr<SSLClient> StartTls(const SSLParameters& parameters, std::unique_ptr<StreamSocket>& stream,
                                    const String& computer)
try
{
  return CreateSSLClient(parameters, stream);
}
catch (const Common::Error& error)
{
  if (parameters.CipherMode != CIPHER_MODE_ANONYMOUS || OffersAnonymousSuites())
    throw;
  throw EndingWith(error, SayHowToEncryptHere(computer));
}

} // namespace

Common::Error ProcessSsl(const ComputerRecord& record, const ConnectPlan& plan, Connection& connection,
                         TlsUpgrade& upgrade)
{
  Negotiation negotiation = BeginNegotiation(record);
  bool startTls = false;
  if (const auto refusal = Negotiate(connection, negotiation, startTls))
    return {*refusal, ComputerUnit.Here()};
  if (!startTls)
    return {};

  upgrade.HandshakeOnlyTls = !negotiation.KeepsTls();
  upgrade.Callback =
    std::make_shared<PolicyBasedCallback>(negotiation.Client, plan.CertificateCheck, record.Name, plan.ComponentId);
  SSLParameters parameters = negotiation.ChooseParameters();
  parameters.PreferAes256 = record.Encryption.EncryptionCipherPreference;
  parameters.Callback = upgrade.Callback;

  Trace(LEVEL_DIAGNOSTIC, "Start SSL");
  auto stream = connection.Detach();
  auto client = StartTls(parameters, stream, record.Name);
  upgrade.Client = client.get();
  connection.Replace(std::move(client));
  return {};
}

} // namespace Network
