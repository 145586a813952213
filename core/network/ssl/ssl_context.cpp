// Everything that is told to OpenSSL before a handshake.
#include "ssl_socket.h"

#include "certificate_object.h"

#include <common/fork.h>

#include <openssl/err.h>

#include <atomic>

namespace Network
{
namespace
{

constexpr const Common::SourceUnit& Unit = SocketUnit;

constexpr int VerifyDepth = 10;

constinit std::atomic<bool> Initialised = false;
constinit Common::RecursiveLock InitialisationLock;
const Common::ForkHandling InitialisationLockAtFork(InitialisationLock, Common::LockRank::TlsStart);

const SSL_METHOD* MethodFor(SSLSide side)
{
  return side == SIDE_CLIENT ? TLS_client_method() : side == SIDE_SERVER ? TLS_server_method() : TLS_method();
}

/// Null leaves OpenSSL's own list.
const char* CipherList(uint32_t cipherMode, bool aes256First)
{
  switch (cipherMode)
  {
  case CIPHER_MODE_ANONYMOUS:
    return aes256First ? "ADH-AES256-SHA:ADH-AES128-SHA" : "ADH-AES128-SHA:ADH-AES256-SHA";
  case CIPHER_MODE_AES:
    return aes256First ? "AES256:AES128:!ADH:ALL" : "AES128:AES256:!ADH:ALL";
  case CIPHER_MODE_DHE_RSA:
    return aes256First ? "DHE-RSA-AES256-SHA:DHE-RSA-AES128-SHA:ALL" : "DHE-RSA-AES128-SHA:DHE-RSA-AES256-SHA:ALL";
  default:
    return nullptr;
  }
}

void SetCertificateToSslContext(SSL_CTX* context, X509* certificate)
{
  if (!certificate)
  {
    ERR_raise(ERR_LIB_SSL, ERR_R_ASN1_LIB);
    throw RaiseSslError({SSL_CERTIFICATE_MISSING, Unit.Here()});
  }
  if (SSL_CTX_use_certificate(context, certificate) <= 0)
    throw RaiseSslError({SSL_USE_CERTIFICATE_FAILED, Unit.Here()});
}

void SetPrivateKeyToSslContext(SSL_CTX* context, EVP_PKEY& key)
{
  if (SSL_CTX_use_PrivateKey(context, &key) < 1)
    throw RaiseSslError({SSL_USE_PRIVATE_KEY_FAILED, Unit.Here()});
  if (!SSL_CTX_check_private_key(context))
  {
    ERR_clear_error();
    throw Common::Error(SSL_PRIVATE_KEY_MISMATCH, Unit.Here());
  }
}

} // namespace

void InitOpenSsl()
{
  if (Initialised)
    return;
  const Common::ScopedLock lock(InitialisationLock);
  if (Initialised)
    return;
  OPENSSL_init_ssl(0, nullptr);
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  Initialised = true;
}

Common::Error SetCipherList(SSL* connection, uint32_t cipherMode, uint32_t preferAes256)
{
  // Anonymous suites exist only at level 0. The other modes must stay above it, for their "ALL" includes them.
  if (cipherMode == CIPHER_MODE_ANONYMOUS)
    SSL_set_security_level(connection, 0);
  const char* list = CipherList(cipherMode, preferAes256 != 0);
  if (list && !SSL_set_cipher_list(connection, list))
    return RaiseSslError({SSL_CIPHER_LIST_FAILED, Unit.Here()}, WhyNoSuiteMatches(cipherMode, list));
  return {};
}

Common::Error WhyNoSuiteMatches(uint32_t cipherMode, const char* list)
{
  // A hardened OpenSSL may be built without finite-field Diffie-Hellman, which every anonymous suite needs. It says
  // no more than "no cipher match", and nothing tells the peer, for no byte has been sent yet.
  if (cipherMode != CIPHER_MODE_ANONYMOUS || ERR_GET_REASON(ERR_peek_last_error()) != SSL_R_NO_CIPHER_MATCH)
    return {};
  const std::string text = "This OpenSSL has no finite-field Diffie-Hellman key exchange, so it offers none of the "
                           "anonymous suites asked for (" +
                           std::string(list) +
                           "). Encryption with certificates still works: cipher mode 2, with certificate policy 2 or "
                           "3. Cipher mode 3 finds none of its DHE-RSA suites here either, and takes the others of its "
                           "list instead.";
  return {SSL_CONNECTION_FAILED, text.c_str(), Unit.Here()};
}

bool OffersAnonymousSuites()
{
  InitOpenSsl();
  // What this leaves in the error queue is nobody's concern.
  ERR_set_mark();
  const Common::Owned<SSL_CTX, SSL_CTX_free> context(SSL_CTX_new(TLS_client_method()));
  if (context)
    SSL_CTX_set_security_level(context.get(), 0);
  // Without memory nothing is known, and then nothing is said to be missing.
  const bool offered = !context || SSL_CTX_set_cipher_list(context.get(), CipherList(CIPHER_MODE_ANONYMOUS, false));
  ERR_pop_to_mark();
  return offered;
}

void SSLSocket::Init()
{
  const Common::Owned<SSL_CTX, SSL_CTX_free> context(SSL_CTX_new(MethodFor(Side)));
  if (!context)
    throw Common::Error(SSL_CONNECTION_FAILED, Unit.Here());
  if (Side == SIDE_SERVER)
    SSL_CTX_set_mode(context.get(), SSL_MODE_AUTO_RETRY);
  if (VerifiesPeer())
  {
    const int demand = Side == SIDE_SERVER ? SSL_VERIFY_FAIL_IF_NO_PEER_CERT : 0;
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER | demand, VerifyCallback);
    SSL_CTX_set_verify_depth(context.get(), VerifyDepth);
    SSL_CTX_set_app_data(context.get(), &VerifyData);
  }
  PresentCredentials(context.get());

  // The connection keeps its context alive.
  Handshake.reset(SSL_new(context.get()));
  if (!Handshake)
    throw Common::Error(SSL_NEW_FAILED, Unit.Here());
  if (Session)
  {
    Trace(LEVEL_DIAGNOSTIC, "Use an existing session");
    SSL_set_session(Handshake.get(), Session.get());
  }
}

void SSLSocket::PresentCredentials(SSL_CTX* context) const
{
  if (const OwnedKey key = PvkData.empty() ? nullptr : KeyType2EVP(PvkData); key && !CertData.empty())
  {
    SetCertificateToSslContext(context, DecodeX509Der(CertData).get());
    SetPrivateKeyToSslContext(context, *key);
  }
  for (const OwnedCertificate& certificate : ExtraChain)
  {
    // The context takes the copy only when it succeeds.
    OwnedCertificate copy = CopyCertificate(certificate.get(), "Init");
    if (SSL_CTX_add_extra_chain_cert(context, copy.get()))
      std::ignore = copy.release();
  }
}

} // namespace Network
