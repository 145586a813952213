// A certificate's life: its copies, its key, its encodings and its chain of trust.
#include "certificate_object.h"

#include "bio.h"
#include "cert_iterator.h"

#include <common/text.h>

#include <openssl/pem.h>

namespace Network
{
namespace
{

constexpr const Common::SourceUnit& Unit = CertificateUnit;

/// A failure even when OpenSSL gave no reason, for a catcher would pass a thrown success on as one.
Common::Error LibraryFailure(const char* text, const char* function = __builtin_FUNCTION())
{
  const Common::Error error = GetSslErrors(text);
  return error.Failed() ? error : Common::Error(SSL_LIBRARY_ERROR, text, Unit.Here(function));
}

class X509ChainOfTrust final : public OnDemandIterator<CertificateObject>
{
public:
  explicit X509ChainOfTrust(const std::vector<OwnedCertificate>& chain)
  {
    for (const OwnedCertificate& certificate : chain)
      Chain.push_back(CopyCertificate(certificate.get()));
  }

  bool IsValid() const override { return Position < Chain.size(); }

private:
  void Advance() override { ++Position; }

  std::unique_ptr<CertificateObject> MakeCurrent() const override
  {
    return std::make_unique<CertificateObjectImpl>(CopyCertificate(Chain[Position].get(), "Get"), nullptr, nullptr);
  }

  std::vector<OwnedCertificate> Chain;
  size_t Position = 0;
};

} // namespace

OwnedCertificate CopyCertificate(const X509* certificate, const char* function)
{
  OwnedCertificate copy(X509_dup(certificate));
  if (!copy)
    throw Common::Error(CERT_COPY_FAILED, Unit.Here(function));
  return copy;
}

CertificateObjectImpl::CertificateObjectImpl(OwnedCertificate certificate, OwnedKey key, const Uri* uri,
                                             uint32_t status)
  : Certificate(std::move(certificate)), Key(std::move(key)), Status(status), Origin(uri ? uri->Clone() : nullptr)
{}

CertificateObjectImpl::CertificateObjectImpl(OwnedCertificate certificate, OwnedKey key, const Uri* uri,
                                             X509_STORE_CTX& verification)
  : CertificateObjectImpl(std::move(certificate), std::move(key), uri, X509_STORE_CTX_get_error(&verification))
{
  const STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(&verification);
  for (int i = 0; i < sk_X509_num(chain); ++i)
    Chain.push_back(CopyCertificate(sk_X509_value(chain, i)));
}

std::unique_ptr<CertificateObject> CertificateObjectImpl::Clone() const
{
  return std::make_unique<CertificateObjectImpl>(CopyCertificate(Certificate.get()), CopyKey(Key.get()), Origin.get());
}

bool CertificateObjectImpl::IsTimeInvalid() const
{
  return Status == X509_V_ERR_CERT_NOT_YET_VALID || Status == X509_V_ERR_CERT_HAS_EXPIRED;
}

std::unique_ptr<KeyData> CertificateObjectImpl::GetPrivateKey() const
{
  if (!Key)
    throw Common::Error(CERT_NO_PRIVATE_KEY, Unit.Here());
  const Common::Bytes der = EncodeDer(i2d_PrivateKey, Key.get());
  if (der.empty())
    throw Common::Error(CERT_KEY_EXPORT_FAILED, Unit.Here());
  return std::make_unique<KeyDataImpl>(der.data(), der.size(), EVP2KeyType(EVP_PKEY_get_base_id(Key.get())));
}

String CertificateObjectImpl::Path() const
{
  if (!Certificate || !Origin)
    throw Common::Error(URI_INVALID, Unit.Here());
  return CreateFileUri(Origin->Path())->ToString() + u'#' + Common::WidenNarrowText(ThumbprintDigits(*Certificate));
}

void CertificateObjectImpl::GetCertificate(Common::Bytes& encoded, uint32_t format) const
{
  if (format != CERTIFICATE_FORMAT_DER && format != CERTIFICATE_FORMAT_PEM)
    throw Common::Error(CERT_EXPORT_FAILED, Unit.Here());
  encoded = format == CERTIFICATE_FORMAT_DER ? ExportDer() : ExportPem();
}

Common::Bytes CertificateObjectImpl::ExportDer() const
{
  Common::Bytes der = EncodeDer(i2d_X509, Certificate.get());
  if (!der.empty())
    return der;
  // Logs tell the two steps apart by the spelling.
  const bool measured = i2d_X509(Certificate.get(), nullptr) > 0;
  throw Common::Error(CERT_EXPORT_FAILED, Unit.Here("GetCertificate"))
    .AttachReason(GetSslErrors(measured ? "Failed to serialize certificate!" : "Failed to serialize certifiate!"));
}

Common::Bytes CertificateObjectImpl::ExportPem() const
{
  constexpr const char* function = "GetCertificate";
  const auto bio = MakeSharedBio(BIO_s_mem());
  if (!bio)
    throw Common::Error(NETWORK_ERROR, "Memory BIO was failed to create.", Unit.Here(function));
  if (!PEM_write_bio_X509(bio.get(), Certificate.get()))
    throw Common::Error(CERT_EXPORT_FAILED, Unit.Here(function));
  if (Key && !WriteKeyPem(*bio, Key.get()))
    throw LibraryFailure("Failed to dump PrivateKey to BIO!", function);

  const Common::ByteView pem = MemoryBioContent(*bio);
  if (pem.empty())
    throw Common::Error(NETWORK_ERROR, "Failed to get data from BIO!", Unit.Here(function));
  return {pem.begin(), pem.end()};
}

std::unique_ptr<CertIterator<CertificateObject>> CertificateObjectImpl::GetChainOfTrust() const
{
  return std::make_unique<X509ChainOfTrust>(Chain);
}

void CertificateObjectImpl::Deserialize(const Common::Bytes& der)
{
  OwnedCertificate certificate = DecodeX509Der(der);
  if (!certificate)
  {
    const Common::Error error = LibraryFailure("CertDeserializer: failed restore certificate from DER data!");
    Common::TraceError(LEVEL_NOTICE, error);
    throw Common::Error(error);
  }
  Chain.push_back(std::move(certificate));
}

} // namespace Network
