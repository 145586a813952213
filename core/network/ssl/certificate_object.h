// The certificate object over OpenSSL's X509.
#pragma once

#include "ssl_utils.h"

#include <network/ssl/certificate.h>
#include <network/ssl/uri.h>

namespace Network
{

inline constexpr Common::SourceUnit CertificateUnit{"core/network/ssl/certificate"};

class CertificateObjectImpl final : public CertificateObject
{
public:
  /// `key` and `uri` may be null. `status` is one of OpenSSL's verification results.
  CertificateObjectImpl(OwnedCertificate certificate, OwnedKey key, const Uri* uri, uint32_t status = X509_V_OK);
  /// With the result and the chain of a verification, as they stand now.
  CertificateObjectImpl(OwnedCertificate certificate, OwnedKey key, const Uri* uri, X509_STORE_CTX& verification);

  std::unique_ptr<CertificateObject> Clone() const override;
  String GetDisplayName() const override;
  bool IsValid() const override { return Status == X509_V_OK; }
  bool IsSelfIssued() const override;
  bool IsTimeInvalid() const override;
  bool HasPrivateKey() const override { return Key != nullptr; }
  std::unique_ptr<KeyData> GetPrivateKey() const override;
  String Path() const override;
  void GetCertificate(Common::Bytes& encoded, uint32_t format) const override;
  String GetIssuer() const override;
  String GetSubject() const override;
  std::vector<String> GetSubjectAltNames() const override;
  uint64_t GetValidity(uint64_t& notBefore, uint64_t& notAfter) const override;
  int GetThumbprint(Common::Bytes& thumbprint) const override;
  uint32_t GetKeyBits() const override;
  bool GetExtensions(Extensions& extensions) const override;
  std::unique_ptr<CertIterator<CertificateObject>> GetChainOfTrust() const override;
  void Deserialize(const Common::Bytes& der) override;

  /// Where it was loaded from, or null.
  const Uri* GetOrigin() const { return Origin.get(); }

private:
  Common::Bytes ExportDer() const;
  Common::Bytes ExportPem() const;

  const OwnedCertificate Certificate;
  const OwnedKey Key;
  const uint32_t Status;
  std::vector<OwnedCertificate> Chain;
  const std::unique_ptr<Uri> Origin;
};

/// Throws CERT_COPY_FAILED as a failure of `function`.
OwnedCertificate CopyCertificate(const X509* certificate, const char* function = __builtin_FUNCTION());

/// Milliseconds since 1970 UTC. Throws NETWORK_ERROR for what is neither a UTC time nor a generalized time.
uint64_t ConvertTime(const ASN1_TIME* time);
/// The same for the fields of a Gregorian date, which are local time unless `utc`. Months and days count from 1.
uint64_t MakeTimeMs(int year, int month, int day, int hour, int minute, int second, bool utc);

inline Common::ByteView BytesOf(const ASN1_STRING* value)
{
  return {ASN1_STRING_get0_data(value), static_cast<size_t>(ASN1_STRING_length(value))};
}

} // namespace Network
