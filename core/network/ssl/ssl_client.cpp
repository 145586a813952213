#include "ssl_socket.h"

#include <common/error_kind.h>

#include <openssl/err.h>

namespace Network
{
namespace
{

constexpr Common::SourceUnit Unit{"core/network/ssl/ssl_client"};

constexpr Common::ErrorKind<char16_t, const char*> ServerErrorRecord{"ServerName,$module"};
constexpr Common::ErrorKind<char16_t, const char*, uint64_t> HandshakeErrorRecord{"ServerName,SSLErrorCode,$module"};

[[noreturn]] void ThrowNoBio()
{
  ERR_raise(ERR_LIB_SSL, ERR_R_BUF_LIB);
  throw Common::Error(SSL_BIO_FAILED, Unit.Here("Connect"));
}

void TraceConnection(const SSL* connection)
{
  if (const long result = SSL_get_verify_result(connection); result != X509_V_OK)
  {
    const std::string text = "Verify result for certificate is " + std::to_string(result) + '.';
    Trace(LEVEL_DIAGNOSTIC, text.c_str(), SSL_VERIFY_RESULT);
  }
  Trace(LEVEL_DIAGNOSTIC, (std::string("SSL connection using ") + SSL_get_cipher_name(connection)).c_str());
}

/// Says what OpenSSL's reasons leave out about a renewed handshake that failed. Success when there is nothing to add.
/// It must run before the error queue is emptied.
Common::Error WhyRenewalFailed(const RenewedStream& stream, int highestVersion)
{
  if (stream.PassedOverTooMuch())
  {
    const std::string text = "Instead of its side of the new handshake, the server sent more than " +
                             std::to_string(RenewedStream::MaxPassedOver >> 20) +
                             " MiB of records of the old connection. No server leaves that much before it answers, "
                             "so the client gave up.";
    return {SSL_CONNECTION_FAILED, text.c_str(), Unit.Here()};
  }
  const int reason = ERR_GET_REASON(ERR_peek_last_error());
  if (highestVersion != TLS1_2_VERSION ||
      (reason != SSL_R_TLSV1_ALERT_PROTOCOL_VERSION && reason != SSL_R_UNSUPPORTED_PROTOCOL))
    return {};
  return {SSL_CONNECTION_FAILED,
          "TLS that protects the handshake alone, and is dropped after it, renegotiates with TLS 1.2 at most, and this "
          "server speaks only newer versions. After a handshake of TLS 1.3 the server sends session tickets, which "
          "would arrive once TLS is dropped and be taken for plain text; after one of TLS 1.2 it sends nothing more. "
          "What works with this server is encryption that is kept on for the whole connection, whose new handshake "
          "may be TLS 1.3.",
          Unit.Here()};
}

class SSLClientImpl final : public SSLClient, public SSLSocket
{
public:
  SSLClientImpl(const SSLParameters& parameters, std::unique_ptr<StreamSocket> stream)
    : SSLSocket(parameters, std::move(stream), SIDE_CLIENT, nullptr)
  {}

  void Connect() { Connect(CreateStreamSocketBio(*Stream)); }

  void Reconnect() override { Reconnect(0); }

  /// `highestVersion` 0 allows every version.
  void Reconnect(int highestVersion)
  {
    Shutdown();
    Init();
    if (highestVersion != 0)
      SSL_set_max_proto_version(Handshake.get(), highestVersion);
    // The old connection may have left records on the stream, and they come before the server's new ones.
    RenewedStream stream(*Stream);
    Connect(stream.Create(), &stream, highestVersion);
  }

private:
  /// Makes the handshake through `bio`, which must last until it is done. For a renewed handshake `bio` reads
  /// `renewed`, which gives a failure a reason of our own.
  void Connect(OwnedBio bio, const RenewedStream* renewed = nullptr, int highestVersion = 0);
  void Configure(SSL* connection);
  int Negotiate(SSL* connection) const;
  int CheckServerName(const SSL* connection, int& alert) const;
  static int ServerNameCallback(SSL* connection, int* alert, void* client);

  const std::string& ServerName = Parameters.ServerName;
};

void SSLClientImpl::Connect(OwnedBio bio, const RenewedStream* renewed, int highestVersion)
{
  OwnedConnection connection = std::move(Handshake);
  if (!bio)
    ThrowNoBio();
  BIO* const stream = bio.release();
  SSL_set_bio(connection.get(), stream, stream);
  Configure(connection.get());

  if (const int status = Negotiate(connection.get()); status != SSL_ERROR_NONE)
  {
    const Common::Error reason = renewed ? WhyRenewalFailed(*renewed, highestVersion) : Common::Error();
    throw RaiseSslError(HandshakeErrorRecord.Make(SSL_CONNECT_FAILED, ServerName.c_str(), status, Unit.Here()), reason);
  }
  TraceConnection(connection.get());
  if (!Records.Attach(std::move(connection)))
    ThrowNoBio();
}

void SSLClientImpl::Configure(SSL* connection)
{
  if (Parameters.CipherMode != CIPHER_MODE_AES)
    UseTemporaryDH(connection);
  if (const auto error = SetCipherList(connection, Parameters.CipherMode, Parameters.PreferAes256); error.Failed())
    throw ServerErrorRecord.Make(SSL_CIPHER_SETUP_FAILED, ServerName.c_str(), Unit.Here("Connect")).AttachReason(error);

  if (ServerName.empty())
    return;
  SSL_CTX* context = SSL_get_SSL_CTX(connection);
  SSL_CTX_set_tlsext_servername_callback(context, ServerNameCallback);
  SSL_CTX_set_tlsext_servername_arg(context, this);
  if (!SSL_set_tlsext_host_name(connection, ServerName.c_str()))
  {
    ERR_clear_error();
    throw ServerErrorRecord.Make(SSL_CONNECT_FAILED, ServerName.c_str(), Unit.Here("Connect"));
  }
}

/// Returns one of the results of SSL_get_error.
int SSLClientImpl::Negotiate(SSL* connection) const
{
  if (const int result = SSL_connect(connection); result != 1)
    return SSL_get_error(connection, result);
  // With an anonymous suite there is nothing to verify, and OpenSSL takes that for success.
  if (VerifiesPeer() && !SSL_get0_peer_certificate(connection))
  {
    ERR_raise(ERR_LIB_SSL, SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE);
    return SSL_ERROR_SSL;
  }
  return SSL_ERROR_NONE;
}

int SSLClientImpl::CheckServerName(const SSL* connection, int& alert) const
{
  if (SSL_get_servername_type(connection) != TLSEXT_NAMETYPE_host_name)
  {
    Trace(LEVEL_ERROR, "Servername type other than TLSEXT_NAMETYPE_host_name", SSL_CONNECTION_FAILED);
    alert = SSL_AD_UNSUPPORTED_EXTENSION;
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  const char* name = SSL_get_servername(connection, TLSEXT_NAMETYPE_host_name);
  if (!name || SSL_session_reused(connection) || name == ServerName)
    return SSL_TLSEXT_ERR_OK;

  const std::string text = "Requested SNI " + ServerName + ", but the server has replaced it with " + name;
  Trace(LEVEL_DIAGNOSTIC, text.c_str(), SSL_CONNECTION_FAILED);
  alert = SSL_AD_UNRECOGNIZED_NAME;
  return SSL_TLSEXT_ERR_ALERT_FATAL;
}

int SSLClientImpl::ServerNameCallback(SSL* connection, int* alert, void* client)
try
{
  return static_cast<const SSLClientImpl*>(client)->CheckServerName(connection, *alert);
}
catch (...)
{
  *alert = SSL_AD_INTERNAL_ERROR;
  return SSL_TLSEXT_ERR_ALERT_FATAL;
}

} // namespace

void ReconnectToDropTls(SSLClient& client)
{
  // The handshake of TLS 1.2 ends with the server's last message; after that of TLS 1.3 the server sends its session
  // tickets, which would reach the stream once TLS is dropped.
  dynamic_cast<SSLClientImpl&>(client).Reconnect(TLS1_2_VERSION);
}

std::unique_ptr<SSLClient> CreateSSLClient(const SSLParameters& parameters, std::unique_ptr<StreamSocket>& stream)
{
  std::unique_ptr<StreamSocket> taken = std::move(stream);
  InitOpenSsl();
  auto client = std::make_unique<SSLClientImpl>(parameters, std::move(taken));
  client->Connect();
  return client;
}

} // namespace Network
