// TLS on top of any connected stream.
//
//   Network::SSLParameters parameters;
//   parameters.CertificatePolicy = Network::CERTIFICATE_POLICY_SERVER;
//   parameters.CipherMode = Network::CIPHER_MODE_AES;
//   parameters.Callback = std::make_shared<PinnedCertificate>(thumbprint);
//   const auto client = Network::CreateSSLClient(parameters, stream);
#pragma once

#include <network/ssl/certificate_check.h>
#include <network/stream_socket.h>

namespace Network
{

/// Who shows a certificate for the other side to verify.
enum : uint32_t
{
  CERTIFICATE_POLICY_NONE = 0,
  CERTIFICATE_POLICY_CLIENT = 1, ///< Refused with SSL_POLICY_NOT_SUPPORTED.
  CERTIFICATE_POLICY_SERVER = 2,
  CERTIFICATE_POLICY_BOTH = 3,
};

/// The cipher suites to offer for TLS 1.2 and older. Those of TLS 1.3 are always OpenSSL's own.
enum : uint32_t
{
  CIPHER_MODE_DEFAULT = 0,   ///< OpenSSL's list, as for any unknown mode.
  CIPHER_MODE_ANONYMOUS = 1, ///< Anonymous Diffie-Hellman, at security level 0: encrypts, but authenticates nobody.
  CIPHER_MODE_AES = 2,       ///< AES first.
  CIPHER_MODE_DHE_RSA = 3,   ///< DHE-RSA with AES first.
};

struct SSLParameters
{
  uint32_t CertificatePolicy = CERTIFICATE_POLICY_NONE;
  /// Judges the peer's certificates. Without one, a peer that is to be verified is rejected.
  std::shared_ptr<CheckCertificateCallback> Callback = {};
  /// The address of the socket's own certificate in a store.
  String CertificateUri = {};
  /// The socket's own certificate with its key. It goes before `CertificateUri`.
  std::shared_ptr<CertificateObject> Credentials = {};
  uint32_t CipherMode = CIPHER_MODE_DEFAULT;
  /// Non-zero puts AES-256 before AES-128.
  uint32_t PreferAes256 = 0;
  /// Adds nothing on this platform: the system's authorities are never trusted.
  bool UseSystemStore = false;
  /// Sent to the server as SNI, in UTF-8. Whether the certificate bears this name is for `Callback` to check.
  std::string ServerName = {};
};

/// A stream through TLS. One thread may Read while another Writes and a third calls InterruptRead or Shutdown.
///
/// - A Read that fails gives 0, even if some bytes had come. It takes nothing from the inner stream beyond the TLS
///   record that it needs, so both sides may go on in plain text.
/// - Shutdown only drops the TLS connection: it sends nothing and wakes no blocked call. Until a Reconnect, Read then
///   gives 0, Write false, and Serialize throws SSL_SESSION_EXPORT_FAILED.
/// - The record of Serialize holds the session's secrets and the private key. See docs/formats.md.
class SSLClient : public virtual StreamSocket
{
public:
  /// Drops the TLS connection and makes a new handshake over the same stream, while nothing reads or writes. Throws as
  /// CreateSSLClient does. What the server sent on the old connection and nobody read, such as the session tickets of
  /// TLS 1.3, data or its closing alert, is passed over and lost. More than 16 MiB of it fails the handshake.
  virtual void Reconnect() = 0;
};

/// Reconnect for TLS that covers the handshake alone and is dropped after it: the new handshake goes no higher than
/// TLS 1.2, after whose handshake the server sends nothing more. With a server of newer versions alone it fails, and
/// a record of the error says why. `client` must come from CreateSSLClient.
void ReconnectToDropTls(SSLClient& client);

/// Whether this libssl has the anonymous suites of CIPHER_MODE_ANONYMOUS. A hardened build may leave out finite-field
/// Diffie-Hellman, and with it every anonymous suite and those of CIPHER_MODE_DHE_RSA: a handshake in mode 1 then fails
/// with SSL_CIPHER_SETUP_FAILED before a byte is sent. Any thread may call it.
bool OffersAnonymousSuites();

/// Takes `stream`, whatever happens, and makes the handshake on the calling thread. Throws Common::Error; that of a
/// failed handshake Holds SSL_CONNECT_FAILED, behind OpenSSL's own reasons.
std::unique_ptr<SSLClient> CreateSSLClient(const SSLParameters& parameters, std::unique_ptr<StreamSocket>& stream);

} // namespace Network
