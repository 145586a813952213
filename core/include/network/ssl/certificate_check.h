// The verdict on a TLS peer's certificates. No authority is trusted by default, so OpenSSL finds fault with every
// chain, and a client that verifies its peer needs a callback that says which faults are acceptable.
//
//   bool Check(const Network::CertificateObject* certificate, Network::CertificateCheckInfo& info) override
//   {
//     Common::Bytes thumbprint;
//     return certificate->GetThumbprint(thumbprint) && thumbprint == Pinned;
//   }
#pragma once

#include <network/ssl/certificate.h>

namespace Network
{

enum CertificateStatus : uint32_t
{
  CERTIFICATE_VERIFIED = 1,
  CERTIFICATE_NOT_VERIFIED = 3,
  CERTIFICATE_NAME_MISMATCH = 4,
};

struct CertificateCheckInfo
{
  static constexpr uint32_t NONE = 0xFFFFFFFF;

  String HostName;           ///< Arrives empty; a callback that checks names fills it in.
  uint32_t CallerData = 0;   ///< Free for the callback's own use.
  uint32_t X509Error = NONE; ///< One of OpenSSL's X509_V_ERR codes.
  uint32_t Depth = NONE;     ///< 0 for the peer's own certificate. A verified one further up has NONE.
  uint32_t Status = CERTIFICATE_VERIFIED;
};

/// Called during a handshake, on the thread that makes it, once for every fault: so maybe several times for one
/// certificate. An exception rejects the certificate.
class CheckCertificateCallback
{
public:
  virtual ~CheckCertificateCallback() = default;

  /// True accepts the certificate, whatever its fault. It lives only during the call.
  virtual bool Check(const CertificateObject* certificate, CertificateCheckInfo& info) = 0;
  /// Whether Check is also to be asked about the certificates that OpenSSL accepts.
  virtual bool OverridePreverify() const = 0;
};

/// Accepts a certificate when one of its DNS names, or its common name, matches `info.HostName`; otherwise sets
/// CERTIFICATE_NAME_MISMATCH. A leading "*." stands for exactly one label, which may not be empty, of a name that has
/// no empty label; it never stands for part of an address such as 127.0.0.1. It looks at nothing but the names, so it
/// is one rule for a callback to embed and no proof of identity by itself.
class CheckCertificateAgainstHostname : public CheckCertificateCallback
{
public:
  bool Check(const CertificateObject* certificate, CertificateCheckInfo& info) override;
  bool OverridePreverify() const override { return false; }
};

/// The value of the subject's first common name. False when there is none, or it holds a NUL.
bool ExtractCommonName(const CertificateObject& certificate, String& name);

/// Only ASCII letters fold. Null counts as empty.
bool EqualNoCase(const String& left, const char16_t* right);

} // namespace Network
