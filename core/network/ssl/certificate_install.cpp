// Writes a certificate file so that it appears whole or not at all.
#include <network/ssl/certificate_store.h>

#include "bio.h"
#include "certificate_files.h"

#include <common/text.h>
#include <file/helpers.h>

#include <openssl/pem.h>

#include <random>

namespace Network
{
namespace
{

constexpr const Common::SourceUnit& Unit = StoreUnit;
constexpr const char* Function = "InstallCertificate";

constexpr AccessRights OwnerOnly{.UnixMode = 0600};

bool IsBareName(std::u16string_view name)
{
  return !name.empty() && name != u"." && name != u".." && name.find(u'/') == name.npos;
}

/// Nobody can guess it, and so nobody can have put a link or a readable file in its place.
String MakeDraftName()
{
  std::random_device random;
  std::string name = ".install";
  for (int i = 0; i < 4; ++i)
    name += '-' + std::to_string(random());
  return Common::WidenNarrowText(name);
}

/// A new file under a name of its own, which is removed again unless it is committed.
class Draft
{
public:
  Draft(const String& folderPath, const AccessRights* rights)
    : Path(folderPath + MakeDraftName()), File(Current->Create(Path.c_str(), true, rights))
  {
    if (!File)
      throw Common::Error(URI_INVALID, Unit.Here(Function)).AttachReason(Current->TakeError());
  }

  ~Draft()
  {
    if (File)
      Current->Remove(Path.c_str());
  }

  /// Brings to the disk what `encode` writes to a BIO, or throws `failure`.
  template <typename Encoder>
  void Append(Common::CodedMessage failure, Encoder encode)
  {
    const auto bio = MakeSharedBio(BIO_s_mem());
    if (!bio || !encode(*bio))
      throw Common::Error(failure, Unit.Here(Function)).AttachReason(GetSslErrors("PEM"));
    const Common::ByteView pem = MemoryBioContent(*bio);
    Write(*File, pem.data(), pem.size());
    File->Flush();
    if (File->Bad())
      throw Common::Error(failure, Unit.Here(Function)).AttachReason(File->TakeError());
  }

  void Commit(const String& path)
  {
    Current->Rename(Path.c_str(), path.c_str());
    if (Current->Bad())
      throw Common::Error(URI_INVALID, Unit.Here(Function)).AttachReason(Current->TakeError());
    File.reset();

    const char16_t* name = path.c_str();
    const auto folder = Current->OpenParentDir(name);
    if (const Common::Error error = folder ? SyncDirectory(*folder) : Current->TakeError(); error.Failed())
      throw Common::Error(CERT_INSTALL_CERTIFICATE_FAILED, Unit.Here(Function)).AttachReason(error);
  }

private:
  const std::unique_ptr<rio_dir> Current = OpenCurrentDir();
  const String Path;
  std::unique_ptr<rio_file> File;
};

OwnedKey DecodeKey(const KeyData& key)
{
  Common::Bytes blob;
  key.GetBlob(blob);
  return KeyType2EVP(blob);
}

} // namespace

std::unique_ptr<CertificateObject> CertificateFileStore::InstallCertificate(const Common::Bytes& der,
                                                                            const KeyData* key, const char16_t* name)
{
  OwnedCertificate certificate = DecodeX509Der(der);
  if (!certificate)
    throw Common::Error(CERT_DECODE_FAILED, Unit.Here()).AttachReason(GetSslErrors("DER"));
  if (name && !IsBareName(name))
    throw Common::Error(URI_INVALID, Unit.Here());
  const String path = FolderPath() + (name ? name : Common::WidenNarrowText(ThumbprintDigits(*certificate) + ".pem"));

  Draft file(FolderPath(), key ? &OwnerOnly : nullptr);
  OwnedKey privateKey = key ? DecodeKey(*key) : nullptr;
  if (key)
    file.Append(CERT_INSTALL_KEY_FAILED, [&](BIO& bio) { return WriteKeyPem(bio, privateKey.get()); });
  file.Append(CERT_INSTALL_CERTIFICATE_FAILED, [&](BIO& bio) { return PEM_write_bio_X509(&bio, certificate.get()); });

  auto installed =
    std::make_unique<CertificateObjectImpl>(std::move(certificate), std::move(privateKey), CreateFileUri(path).get());
  file.Commit(path);
  return installed;
}

} // namespace Network
