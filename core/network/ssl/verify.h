// Hands the certificates of a TLS peer to a CheckCertificateCallback.
#pragma once

#include <network/ssl/certificate_check.h>

#include <common/source_unit.h>

#include <openssl/types.h>

namespace Network
{

inline constexpr Common::SourceUnit VerifyUnit{"core/network/ssl/verify"};

/// The application data of a context that uses VerifyCallback.
struct VerifyData
{
  String HostName;
  CheckCertificateCallback* Callback = nullptr;
};

/// For SSL_CTX_set_verify. Non-zero accepts the certificate.
int VerifyCallback(int preverifyOk, X509_STORE_CTX* verification) noexcept;

} // namespace Network
