// X.509 certificates and their private keys. They come from a certificate store, or from a TLS peer by way of a
// CheckCertificateCallback. Failures are thrown as Common::Error; one thread at a time uses an object.
//
//   for (auto chain = certificate.GetChainOfTrust(); chain->IsValid(); chain->Next())
//     Show(chain->Get()->GetDisplayName());
#pragma once

#include <common/types.h>

#include <memory>
#include <utility>

namespace Network
{

/// Starts at the first item.
template <typename T>
class CertIterator
{
public:
  virtual void Next() = 0;
  virtual bool IsValid() const = 0;
  /// The item belongs to the iterator and lasts until Next. Null at the end.
  virtual T* Get() = 0;
  virtual const T* Get() const = 0;
  virtual ~CertIterator() = default;
};

/// Both numbers of a pair mean the same; only the first is ever written.
enum KeyType : uint32_t
{
  KEY_TYPE_RSA = 1,
  KEY_TYPE_RSA_ALTERNATE = 2,
  KEY_TYPE_DSA = 3,
  KEY_TYPE_DSA_ALTERNATE = 4,
  KEY_TYPE_DH = 5,
  KEY_TYPE_EC = 6,
};

/// A private key, not encrypted.
class KeyData
{
public:
  /// False when there is no key.
  virtual bool GetDer(Common::Bytes& der) const = 0;
  /// A KeyType, or 0 when there is no key.
  virtual uint32_t GetType() const = 0;
  /// The type as a u32, then the DER.
  virtual void GetBlob(Common::Bytes& blob) const = 0;
  virtual ~KeyData() = default;
};

class KeyDataImpl final : public KeyData
{
public:
  KeyDataImpl() = default;
  KeyDataImpl(const void* der, size_t size, uint32_t type);

  bool GetDer(Common::Bytes& der) const override;
  uint32_t GetType() const override;
  void GetBlob(Common::Bytes& blob) const override;

private:
  Common::Bytes Blob;
};

enum CertificateFormat : uint32_t
{
  CERTIFICATE_FORMAT_DER = 0, ///< The certificate alone.
  CERTIFICATE_FORMAT_PEM = 1, ///< The certificate, then its private key, if any, not encrypted.
};

class CertificateObject
{
public:
  /// Pairs of a short name and a value.
  using Extensions = std::vector<std::pair<std::string, std::string>>;

  virtual ~CertificateObject() = default;

  /// The copy has the key and the address, but no chain of trust, and counts as valid.
  virtual std::unique_ptr<CertificateObject> Clone() const = 0;
  /// The subject's common name, else its unit, organisation or e-mail address, else nothing.
  virtual String GetDisplayName() const = 0;

  /// Whether verification found no fault. A certificate that was never verified, as one from a store, is valid.
  virtual bool IsValid() const = 0;
  virtual bool IsSelfIssued() const = 0;
  /// Whether verification found it expired or not yet valid.
  virtual bool IsTimeInvalid() const = 0;

  virtual bool HasPrivateKey() const = 0;
  /// Throws CERT_NO_PRIVATE_KEY without one.
  virtual std::unique_ptr<KeyData> GetPrivateKey() const = 0;

  /// The address in its store: "file:///", the file's path, '#' and the thumbprint. Throws URI_INVALID for a
  /// certificate that comes from none.
  virtual String Path() const = 0;
  /// `format` is a CertificateFormat.
  virtual void GetCertificate(Common::Bytes& encoded, uint32_t format) const = 0;

  /// As in "/O=Example/CN=agent", at most 255 characters. They are for showing: do not cut names out of them.
  virtual String GetIssuer() const = 0;
  virtual String GetSubject() const = 0;
  /// The DNS names. None at all if one of them holds a NUL.
  virtual std::vector<String> GetSubjectAltNames() const = 0;

  /// Milliseconds since 1970 UTC; an earlier time is negative. Returns `notAfter`.
  virtual uint64_t GetValidity(uint64_t& notBefore, uint64_t& notAfter) const = 0;
  /// The 20 bytes of the SHA-1 digest. Returns 1, or 0 on failure, which leaves `thumbprint` empty.
  virtual int GetThumbprint(Common::Bytes& thumbprint) const = 0;
  /// The size of the public key, or all ones when it cannot be read.
  virtual uint32_t GetKeyBits() const = 0;
  /// Appends the extensions, and returns whether there are any. A value is read as text from its third byte on.
  virtual bool GetExtensions(Extensions& extensions) const = 0;

  /// For a peer's certificate, the chain that verification had built, beginning with the peer's own.
  virtual std::unique_ptr<CertIterator<CertificateObject>> GetChainOfTrust() const = 0;
  /// Appends a certificate to the chain of trust, which a TLS socket sends along with its own certificate.
  virtual void Deserialize(const Common::Bytes& der) = 0;
};

} // namespace Network
