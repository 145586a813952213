// What joins OpenSSL to the runtime: owners for its objects, its errors as ours, and keys and certificates as bytes.
#pragma once

#include <network/ssl/errors.h>

#include <common/error.h>
#include <common/owned.h>

#include <openssl/ssl.h>

namespace Network
{

using OwnedCertificate = Common::Owned<X509, X509_free>;
using OwnedKey = Common::Owned<EVP_PKEY, EVP_PKEY_free>;
using OwnedConnection = Common::Owned<SSL, SSL_free>;
using OwnedSession = Common::Owned<SSL_SESSION, SSL_SESSION_free>;

/// For a function that OpenSSL calls: no exception may unwind through C code.
template <typename Result, typename Action>
Result OrOnException(Result failure, Action action) noexcept
{
  try
  {
    return action();
  }
  catch (...)
  {
    return failure;
  }
}

// These three empty the calling thread's error queue.

/// Puts a record for each entry before the outer record of `error`, the latest first, and gives that record `cause` as
/// its only reason. Traces and returns the result.
Common::Error RaiseSslError(const Common::Error& error, const Common::Error& cause = {});
/// One record whose text lists the entries after `prefix`, or success when there are none.
Common::Error GetSslErrors(const char* prefix);
/// Traces a line for each entry.
void TraceSslErrors();

/// The key in a blob of KeyData, or null when its DER is bad. Throws CERT_KEY_TYPE_UNKNOWN.
OwnedKey KeyType2EVP(Common::ByteView blob);
/// The KeyType for one of OpenSSL's base key types. Throws CERT_KEY_TYPE_UNKNOWN.
uint32_t EVP2KeyType(int evpType);

/// Null for bad input.
OwnedCertificate DecodeX509Der(Common::ByteView der);

/// What one of OpenSSL's i2d functions makes of `object`. Empty when it fails.
template <typename T>
Common::Bytes EncodeDer(int (*encode)(const T*, unsigned char**), const std::type_identity_t<T>* object)
{
  Common::Bytes der(std::max(encode(object, nullptr), 0));
  unsigned char* out = der.data();
  if (der.empty() || !std::cmp_equal(encode(object, &out), der.size()))
    return {};
  return der;
}

/// Null for no key, and for one without a DER form.
OwnedKey CopyKey(const EVP_PKEY* key);

/// Writes two digits for each byte, and a NUL.
void HexEncodeUpper(size_t count, const uint8_t* bytes, char* out);
/// The SHA-1 digest as 40 upper-case digits. Throws CERT_EXPORT_FAILED when OpenSSL cannot make it.
std::string ThumbprintDigits(const X509& certificate);

} // namespace Network
