// Fresh keys and certificates, made directly on OpenSSL. Link the target test_tls. Failures throw.
//
//   const auto root = Testing::MakeIdentity({.Subject = {{"CN", "root"}}, .Authority = true});
//   const auto agent = Testing::MakeIdentity({.DnsNames = {"agent.example"}, .Issuer = &root});
//   agent.Present(serverContext);
#pragma once

#include <common/types.h>

#include <openssl/ssl.h>

#include <memory>

namespace Testing
{

/// A certificate with its private key.
struct Identity
{
  std::shared_ptr<X509> Certificate;
  std::shared_ptr<EVP_PKEY> Key;

  Common::Bytes CertificateDer() const;
  Common::Bytes KeyDer() const;
  std::string CertificatePem() const;
  std::string KeyPem() const;
  /// The SHA-1 digest of the certificate, as 40 upper-case digits.
  std::string Thumbprint() const;

  /// Makes this the identity that connections of `context` show to their peers.
  void Present(SSL_CTX* context) const;
};

enum class KeyKind
{
  Rsa,     ///< 2048 bits.
  Elliptic ///< P-256: far quicker to make, but of no use to the RSA cipher suites.
};

struct CertificateOptions
{
  std::vector<std::pair<std::string, std::string>> Subject = {{"CN", "agent"}};
  std::vector<std::string> DnsNames = {};
  /// The times as they are encoded: UTC time up to 13 characters, else generalized time.
  std::string NotBefore = "200101000000Z";
  std::string NotAfter = "29991231235959Z";
  /// Whether it may sign others.
  bool Authority = false;
  /// Null for a self-signed certificate.
  const Identity* Issuer = nullptr;
  KeyKind Key = KeyKind::Rsa;
  /// Further extensions, each a NID and the bytes of its value.
  std::vector<std::pair<int, std::string>> Extensions = {};
};

Identity MakeIdentity(const CertificateOptions& options = {});

} // namespace Testing
