// Any bytes as a certificate file, and as the DER inside one: every getter answers or throws an error, and no more.
#include "require.h"

#include <ssl/bio.h>
#include <ssl/certificate_files.h>

#include <network/ssl/certificate_check.h>

#include <file/memory_file.h>

#include <openssl/pem.h>

namespace
{

using namespace Network;

// Runs the action and accepts a Common::Error, provided that it holds a failure. An exception of
// another type passes through and ends the run.
template <typename Action>
void MayFail(Action action)
try
{
  action();
}
catch (const Common::Error& error)
{
  Require(error.Failed(), "what is thrown is a failure");
}

// What is called here outside MayFail must not throw for a certificate that has loaded, as nothing
// further up catches it.
void AskEverything(CertificateObject& certificate)
{
  certificate.GetDisplayName();
  certificate.IsSelfIssued();
  certificate.GetIssuer();
  certificate.GetSubject();
  certificate.GetKeyBits();
  certificate.Path();
  CertificateObject::Extensions extensions;
  certificate.GetExtensions(extensions);
  for (const String& name : certificate.GetSubjectAltNames())
    Require(name.find(u'\0') == String::npos, "no name holds a NUL");
  CertificateCheckInfo info{.HostName = u"a.example"};
  const bool matches = CheckCertificateAgainstHostname().Check(&certificate, info);
  // This works both ways: a match with another status fails, and so does a mismatch that leaves
  // CERTIFICATE_VERIFIED behind.
  Require(matches == (info.Status == CERTIFICATE_VERIFIED), "a mismatch shows in the status");

  uint64_t notBefore = 0, notAfter = 0;
  Common::Bytes bytes, other;
  MayFail([&] { certificate.GetValidity(notBefore, notAfter); });
  MayFail([&] { certificate.GetPrivateKey()->GetBlob(bytes); });
  MayFail([&] { certificate.GetCertificate(bytes, CERTIFICATE_FORMAT_PEM); });

  certificate.GetCertificate(bytes, CERTIFICATE_FORMAT_DER);
  // The object is filled again from its own DER form, so the thumbprints below also depend on that
  // round trip.
  certificate.Deserialize(bytes);
  // A chain that was just made must stand at the certificate itself, or its thumbprint would
  // differ from the clone's.
  certificate.GetChainOfTrust()->Get()->GetThumbprint(bytes);
  certificate.Clone()->GetThumbprint(other);
  Require(bytes == other, "copies have the same thumbprint");
}

// The list is walked even if loading threw, so certificates that were added before the failure are
// examined too.
void Load(Common::ByteView content)
{
  const auto file = Common::CreateMemoryFile();
  Write(*file, content.data(), content.size());
  file->Rewind();
  CertificateList certificates;
  MayFail([&] { LoadCertificatesFromFile(*file, *CreateUri(u"a.pem"), certificates); });
  for (const auto& certificate : certificates)
    AskEverything(*certificate);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Load({data, size});
  MayFail([&] { KeyType2EVP({data, size}); });

  // Few changes to Base64 leave a certificate that still decodes.
  const auto pem = MakeSharedBio(BIO_s_mem());
  // Wraps the raw input in Base64 and the PEM header lines, so that the fuzzer's changes reach the
  // DER inside directly.
  PEM_write_bio(pem.get(), PEM_STRING_X509, "", data, size);
  Load(MemoryBioContent(*pem));
  return 0;
}
