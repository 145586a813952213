// What a certificate says.
#include "certificate_object.h"

#include <common/bytes.h>
#include <common/text.h>

#include <openssl/x509v3.h>

namespace Network
{
namespace
{

constexpr uint32_t UnknownKeyBits = 0xFFFFFFFF;

String OneLine(const X509_NAME* name)
{
  char text[256];
  // By way of a string, which throws for null.
  return Common::WidenNarrowText(std::string(X509_NAME_oneline(name, text, sizeof(text))));
}

std::string ExtensionText(X509_EXTENSION* extension)
{
  constexpr size_t tagAndLength = 2;
  Common::ByteReader value(BytesOf(X509_EXTENSION_get_data(extension)));
  value.ReadBytes(tagAndLength);
  const std::string_view text = Common::AsText(value.ReadRest());
  return std::string(text.substr(0, text.find('\0')));
}

} // namespace

String CertificateObjectImpl::GetDisplayName() const
{
  for (const int attribute : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress})
  {
    char text[1024];
    if (X509_NAME_get_text_by_NID(X509_get_subject_name(Certificate.get()), attribute, text, sizeof(text)) > 0)
      return Common::WidenNarrowText(text);
  }
  return {};
}

bool CertificateObjectImpl::IsSelfIssued() const
{
  return X509_check_issued(Certificate.get(), Certificate.get()) == X509_V_OK;
}

String CertificateObjectImpl::GetIssuer() const
{
  return OneLine(X509_get_issuer_name(Certificate.get()));
}

String CertificateObjectImpl::GetSubject() const
{
  return OneLine(X509_get_subject_name(Certificate.get()));
}

std::vector<String> CertificateObjectImpl::GetSubjectAltNames() const
{
  const Common::Owned<GENERAL_NAMES, GENERAL_NAMES_free> names(
    static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(Certificate.get(), NID_subject_alt_name, nullptr, nullptr)));
  std::vector<String> dnsNames;
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i)
  {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    if (name->type != GEN_DNS)
      continue;
    // A NUL is there to make one name pass for another.
    const std::string_view text = Common::AsText(BytesOf(name->d.dNSName));
    if (text.find('\0') != text.npos)
      return {};
    dnsNames.push_back(Common::ToUtf16(text));
  }
  return dnsNames;
}

uint64_t CertificateObjectImpl::GetValidity(uint64_t& notBefore, uint64_t& notAfter) const
{
  notBefore = ConvertTime(X509_get0_notBefore(Certificate.get()));
  notAfter = ConvertTime(X509_get0_notAfter(Certificate.get()));
  return notAfter;
}

int CertificateObjectImpl::GetThumbprint(Common::Bytes& thumbprint) const
{
  thumbprint.resize(SHA_DIGEST_LENGTH);
  const int done = X509_digest(Certificate.get(), EVP_sha1(), thumbprint.data(), nullptr);
  // Bytes that were never filled in would pass for the thumbprint of another certificate.
  if (!done)
    thumbprint.clear();
  return done;
}

uint32_t CertificateObjectImpl::GetKeyBits() const
{
  const EVP_PKEY* key = X509_get0_pubkey(Certificate.get());
  return key ? EVP_PKEY_get_bits(key) : UnknownKeyBits;
}

bool CertificateObjectImpl::GetExtensions(Extensions& extensions) const
{
  const int count = X509_get_ext_count(Certificate.get());
  for (int i = 0; i < count; ++i)
  {
    X509_EXTENSION* extension = X509_get_ext(Certificate.get(), i);
    extensions.emplace_back(OBJ_nid2sn(OBJ_obj2nid(X509_EXTENSION_get_object(extension))), ExtensionText(extension));
  }
  return count > 0;
}

} // namespace Network
