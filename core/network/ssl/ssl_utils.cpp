#include "ssl_utils.h"

#include <network/ssl/certificate.h>

#include <common/bytes.h>

namespace Network
{
namespace
{

constexpr Common::SourceUnit Unit{"core/network/ssl/ssl_utils"};

/// OpenSSL stops in an exit handler that it registers at its first use. Using it while the module loads puts that
/// handler after the destructors of our statics and the add-on's, and after the threads that they end.
struct EarlyStart
{
  EarlyStart() { OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr); }
};
OUTLIVES_STATICS const EarlyStart StartOpenSsl;

/// Of two rows for one of OpenSSL's types, the first is the one that is written.
constexpr struct
{
  uint32_t Ours;
  int Evp;
} KeyTypes[] = {
  {KEY_TYPE_RSA, EVP_PKEY_RSA}, {KEY_TYPE_RSA_ALTERNATE, EVP_PKEY_RSA},
  {KEY_TYPE_DSA, EVP_PKEY_DSA}, {KEY_TYPE_DSA_ALTERNATE, EVP_PKEY_DSA},
  {KEY_TYPE_DH, EVP_PKEY_DH},   {KEY_TYPE_EC, EVP_PKEY_EC},
};

OwnedKey DecodeKeyDer(int evpType, Common::ByteView der)
{
  const unsigned char* next = der.data();
  return OwnedKey(d2i_PrivateKey(evpType, nullptr, &next, der.size()));
}

} // namespace

OwnedKey KeyType2EVP(Common::ByteView blob)
{
  Common::ByteReader reader(blob);
  const auto keyType = reader.Read<uint32_t>();
  for (const auto& type : KeyTypes)
  {
    if (type.Ours == keyType)
      return DecodeKeyDer(type.Evp, reader.ReadRest());
  }
  throw Common::Error(CERT_KEY_TYPE_UNKNOWN, Unit.Here());
}

uint32_t EVP2KeyType(int evpType)
{
  for (const auto& type : KeyTypes)
  {
    if (type.Evp == evpType)
      return type.Ours;
  }
  throw Common::Error(CERT_KEY_TYPE_UNKNOWN, Unit.Here());
}

OwnedCertificate DecodeX509Der(Common::ByteView der)
{
  const unsigned char* next = der.data();
  return OwnedCertificate(d2i_X509(nullptr, &next, der.size()));
}

OwnedKey CopyKey(const EVP_PKEY* key)
{
  const Common::Bytes der = key ? EncodeDer(i2d_PrivateKey, key) : Common::Bytes();
  return der.empty() ? nullptr : DecodeKeyDer(EVP_PKEY_get_id(key), der);
}

void HexEncodeUpper(size_t count, const uint8_t* bytes, char* out)
{
  constexpr char digits[] = "0123456789ABCDEF";
  for (const uint8_t byte : Common::ByteView(bytes, count))
  {
    *out++ = digits[byte >> 4];
    *out++ = digits[byte & 0xF];
  }
  *out = 0;
}

std::string ThumbprintDigits(const X509& certificate)
{
  uint8_t digest[SHA_DIGEST_LENGTH];
  unsigned size = 0;
  // No digits would be a prefix of every thumbprint, and select every certificate.
  if (!X509_digest(&certificate, EVP_sha1(), digest, &size) || size != sizeof(digest))
    throw Common::Error(CERT_EXPORT_FAILED, Unit.Here()).AttachReason(GetSslErrors("SHA-1"));
  char digits[2 * sizeof(digest) + 1];
  HexEncodeUpper(size, digest, digits);
  return digits;
}

} // namespace Network
