/*
 * Makes X.509 certificates with their keys and encodes them as DER, PEM or a thumbprint.
 * MakeIdentity fills in a certificate field by field and signs it last, with the issuer's key or
 * its own. The methods of Identity then work on the finished pair, and the DER and PEM encoders
 * share one helper that writes through a memory BIO. Require turns a failed OpenSSL step into an
 * exception that names the step.
 */
#include "certificates.h"

#include <common/bytes.h>
#include <common/owned.h>

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <stdexcept>

namespace Testing
{
namespace
{

using Common::Owned;

void Require(bool holds, const char* step)
{
  if (!holds)
    throw std::runtime_error(std::string("OpenSSL could not ") + step);
}

/// What `write` puts into a BIO.
template <typename Container, typename Writer>
Container Written(Writer write)
{
  const Owned<BIO, BIO_free> bio(BIO_new(BIO_s_mem()));
  Require(write(bio.get()) == 1, "encode");
  const char* data = nullptr;
  // The data still belongs to the BIO, so it is copied into the container before the BIO is freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return Container(data, data + size);
}

void SetTime(ASN1_TIME* time, const std::string& text)
{
  constexpr size_t longestUtcTime = 13;
  // The length alone picks the type: "200101000000Z" has 13 characters and becomes UTC time,
  // "29991231235959Z" has 15 and becomes generalized time. The text itself is stored unchecked.
  time->type = text.size() <= longestUtcTime ? V_ASN1_UTCTIME : V_ASN1_GENERALIZEDTIME;
  Require(ASN1_STRING_set(time, text.data(), text.size()), "set a time");
}

void AddDnsNames(X509* certificate, const std::vector<std::string>& texts)
{
  const Owned<GENERAL_NAMES, GENERAL_NAMES_free> names(GENERAL_NAMES_new());
  for (const std::string& text : texts)
  {
    ASN1_IA5STRING* value = ASN1_IA5STRING_new();
    ASN1_STRING_set(value, text.data(), text.size());
    GENERAL_NAME* name = GENERAL_NAME_new();
    // Ownership moves inward: the name takes over the value, and the push below hands the name to
    // the list, which frees them all.
    GENERAL_NAME_set0_value(name, GEN_DNS, value);
    sk_GENERAL_NAME_push(names.get(), name);
  }
  // Encodes the list into the certificate, so the list can be freed on return.
  Require(X509_add1_ext_i2d(certificate, NID_subject_alt_name, names.get(), 0, 0) == 1, "add the DNS names");
}

void AddExtension(X509* certificate, int nid, std::string_view bytes)
{
  const Owned<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free> value(ASN1_OCTET_STRING_new());
  ASN1_STRING_set(value.get(), bytes.data(), bytes.size());
  // The bytes become the extension's value as they are, not marked critical. Both objects here are
  // copied on their way into the certificate and freed at the end.
  const Owned<X509_EXTENSION, X509_EXTENSION_free> extension(
    X509_EXTENSION_create_by_NID(nullptr, nid, 0, value.get()));
  Require(X509_add_ext(certificate, extension.get(), -1), "add an extension");
}

} // namespace

Common::Bytes Identity::CertificateDer() const
{
  return Written<Common::Bytes>([&](BIO* bio) { return i2d_X509_bio(bio, Certificate.get()); });
}

Common::Bytes Identity::KeyDer() const
{
  // Writes the format specific to the key's type, PKCS#1 for RSA, whereas KeyPem writes PKCS#8.
  // The two therefore do not hold the same bytes.
  return Written<Common::Bytes>([&](BIO* bio) { return i2d_PrivateKey_bio(bio, Key.get()); });
}

std::string Identity::CertificatePem() const
{
  return Written<std::string>([&](BIO* bio) { return PEM_write_bio_X509(bio, Certificate.get()); });
}

std::string Identity::KeyPem() const
{
  // Without a cipher the key is written unencrypted, and no passphrase is asked for.
  return Written<std::string>(
    [&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, Key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
}

std::string Identity::Thumbprint() const
{
  const Common::Bytes der = CertificateDer();
  uint8_t digest[SHA_DIGEST_LENGTH];
  SHA1(der.data(), der.size(), digest);
  // Two digits for each of the 20 bytes, and the terminating zero. The separator 0 below means
  // that nothing stands between the pairs.
  char digits[2 * sizeof(digest) + 1];
  Require(OPENSSL_buf2hexstr_ex(digits, sizeof(digits), nullptr, digest, sizeof(digest), 0), "print a digest");
  return digits;
}

void Identity::Present(SSL_CTX* context) const
{
  // The context takes its own references, so the Identity may be gone before it.
  Require(SSL_CTX_use_certificate(context, Certificate.get()) == 1 && SSL_CTX_use_PrivateKey(context, Key.get()) == 1,
          "use an identity");
}

Identity MakeIdentity(const CertificateOptions& options)
{
  // Shared by all threads, so that no two certificates of a process get the same serial number.
  // The first is 1.
  static std::atomic<long> serial = 0;
  const Identity made{{X509_new(), X509_free},
                      {options.Key == KeyKind::Rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"), EVP_PKEY_free}};
  // Without an issuer the certificate refers to itself, which makes it self-signed.
  const Identity& issuer = options.Issuer ? *options.Issuer : made;
  X509* certificate = made.Certificate.get();

  X509_set_version(certificate, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), ++serial);
  SetTime(X509_getm_notBefore(certificate), options.NotBefore);
  SetTime(X509_getm_notAfter(certificate), options.NotAfter);
  for (const auto& [attribute, value] : options.Subject)
  {
    Require(X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), attribute.c_str(), V_ASN1_UTF8STRING,
                                       Common::AsBytes(value).data(), value.size(), -1, 0),
            "add to the subject");
  }
  // Must come after the subject is complete: a self-signed certificate copies its own subject
  // here.
  X509_set_issuer_name(certificate, X509_get_subject_name(issuer.Certificate.get()));

  // This literal contains no zero byte, which would cut the string_view short.
  if (options.Authority)
    AddExtension(certificate, NID_basic_constraints, "\x30\x03\x01\x01\xFF"); // SEQUENCE { cA TRUE }
  if (!options.DnsNames.empty())
    AddDnsNames(certificate, options.DnsNames);
  for (const auto& [nid, value] : options.Extensions)
    AddExtension(certificate, nid, value);

  // The signature covers all that was set above, so nothing may change after it.
  Require(X509_set_pubkey(certificate, made.Key.get()) && X509_sign(certificate, issuer.Key.get(), EVP_sha256()),
          "sign a certificate");
  return made;
}

} // namespace Testing
