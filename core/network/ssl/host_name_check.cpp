#include "certificate_object.h"
#include "verify.h"

#include <common/bytes.h>
#include <common/text.h>

#include <algorithm>

#include <arpa/inet.h>

namespace Network
{
namespace
{

constexpr const Common::SourceUnit& Unit = VerifyUnit;

constexpr std::u16string_view Wildcard = u"*.";

void FreeText(unsigned char* text)
{
  OPENSSL_free(text);
}

char16_t FoldAscii(char16_t unit)
{
  return unit >= u'A' && unit <= u'Z' ? unit - u'A' + u'a' : unit;
}

std::vector<String> NamesOf(const CertificateObject& certificate)
{
  std::vector<String> names = certificate.GetSubjectAltNames();
  if (String commonName; ExtractCommonName(certificate, commonName))
    names.push_back(std::move(commonName));
  return names;
}

/// As the resolver reads it: a host so named is reached without a look-up, and no name stands for it. Every form of an
/// IPv6 address holds a ':', which no DNS name does, its zone included: that may be the name of an interface such as
/// eth0.5, which has a dot of its own.
bool IsAddressLiteral(const String& host)
{
  in_addr version4 = {};
  return host.find(u':') != host.npos || inet_aton(Common::ToUtf8(host).c_str(), &version4) != 0;
}

bool HasEmptyLabel(std::u16string_view name)
{
  return name.empty() || name.starts_with(u'.') || name.ends_with(u'.') || name.find(u"..") != name.npos;
}

/// The exact name, or a wildcard that stands for the first label of a host name, which it may not leave empty.
bool Matches(const String& name, const String& host)
{
  if (host.empty())
    return false;
  if (EqualNoCase(host, name.c_str()))
    return true;
  const std::u16string_view pattern = std::u16string_view(name).substr(std::min(name.size(), Wildcard.size()));
  if (!name.starts_with(Wildcard) || HasEmptyLabel(pattern) || IsAddressLiteral(host))
    return false;
  const size_t firstDot = host.find(u'.');
  return firstDot != String::npos && firstDot > 0 && EqualNoCase(host.substr(firstDot + 1), String(pattern).c_str());
}

} // namespace

bool CheckCertificateAgainstHostname::Check(const CertificateObject* certificate, CertificateCheckInfo& info)
{
  Unit.Assert(certificate != nullptr, R"(cert != nullptr && "No certificate was passed to the check function.")");
  Unit.Assert(!info.HostName.empty(),
              R"(!info.HostName.empty() && "Empty host name was passed to the check function.")");

  const std::vector<String> names = certificate ? NamesOf(*certificate) : std::vector<String>();
  if (std::any_of(names.begin(), names.end(), [&](const String& name) { return Matches(name, info.HostName); }))
    return true;
  info.Status = CERTIFICATE_NAME_MISMATCH;
  return false;
}

bool ExtractCommonName(const CertificateObject& certificate, String& name)
{
  // The subject's text will not do: whoever makes a certificate can write "/CN=" into any attribute.
  Common::Bytes der;
  certificate.GetCertificate(der, CERTIFICATE_FORMAT_DER);
  const OwnedCertificate decoded = DecodeX509Der(der);
  const X509_NAME* subject = decoded ? X509_get_subject_name(decoded.get()) : nullptr;
  const int index = subject ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
  if (index < 0)
    return false;

  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
  const Common::Owned<unsigned char, FreeText> owner(utf8);
  if (length < 0 || std::count(utf8, utf8 + length, 0) > 0)
    return false;
  name = Common::ToUtf16(Common::AsText(Common::AsBytes(utf8, length)));
  return true;
}

bool EqualNoCase(const String& left, const char16_t* right)
{
  const std::u16string_view other = right ? right : u"";
  return std::equal(left.begin(), left.end(), other.begin(), other.end(),
                    [](char16_t a, char16_t b) { return FoldAscii(a) == FoldAscii(b); });
}

} // namespace Network
