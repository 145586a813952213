// The stream operations over TLS, and the set-up of a connection for either side. A derived class adds the handshake.
#pragma once

#include "record_layer.h"
#include "verify.h"

#include <network/ssl/ssl_client.h>

namespace Network
{

inline constexpr Common::SourceUnit SocketUnit{"core/network/ssl/ssl_socket"};

/// Any other value makes a context for either role.
enum SSLSide : int16_t
{
  SIDE_CLIENT = 0,
  SIDE_SERVER = 1,
};

class SSLSocket : public virtual StreamSocket
{
public:
  /// `session`, if any, is offered for resumption.
  SSLSocket(const SSLParameters& parameters, std::unique_ptr<StreamSocket> stream, SSLSide side, OwnedSession session);

  bool SetNoDelay(bool on) override { return Stream->SetNoDelay(on); }
  bool SetKeepAlive() override { return Stream->SetKeepAlive(); }
  bool Write(const void* data1, uint64_t size1, const void* data2, uint64_t size2, const void* data3,
             uint64_t size3) override;
  uint64_t Read(void* data1, uint64_t size1, void* data2, uint64_t size2, bool allowPartial) override;
  bool InterruptRead() override { return Stream->InterruptRead(); }
  void Shutdown() override { Records.Release(); }
  void Serialize(Common::Bytes& record, std::unique_ptr<SocketDescriptor>& descriptor) override;
  Socket* GetSocket() override { return Stream->GetSocket(); }
  uint32_t QueryTransport() override { return Stream->QueryTransport(); }

protected:
  /// Whether the policy has this side verify the other.
  bool VerifiesPeer() const;
  /// Makes `Handshake`, with a context of its own. The constructor does so for the first one.
  void Init();

  const SSLSide Side;
  const SSLParameters Parameters;
  const std::unique_ptr<StreamSocket> Stream;

private:
  bool UsesCredentials() const;
  void LoadCredentials(const CertificateObject& credentials);
  void PresentCredentials(SSL_CTX* context) const;

  const OwnedSession Session;
  Common::Bytes CertData; ///< The own certificate in DER.
  Common::Bytes PvkData;  ///< Its private key as a blob of KeyData.
  std::vector<OwnedCertificate> ExtraChain;
  Network::VerifyData VerifyData;

protected:
  // Last, because their connections point at the members above.
  OwnedConnection Handshake; ///< Until its handshake is done, and it goes to `Records`.
  RecordLayer Records{*Stream};
};

/// Any thread may call it, any number of times.
void InitOpenSsl();

/// Gives the connection the cipher suites of a mode, and what they need of it.
Common::Error SetCipherList(SSL* connection, uint32_t cipherMode, uint32_t preferAes256);
/// After OpenSSL refused `list`: a record that says why where OpenSSL lacks what the mode needs, else success. It
/// leaves OpenSSL's error queue as it is.
Common::Error WhyNoSuiteMatches(uint32_t cipherMode, const char* list);

/// Has the connection use the process's one set of Diffie-Hellman parameters, which is made when a server first needs
/// it.
void UseTemporaryDH(SSL* connection);

} // namespace Network
