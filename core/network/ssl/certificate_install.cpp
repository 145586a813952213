// Writes a certificate file so that it appears whole or not at all.
#include <network/ssl/certificate_store.h>

#include "bio.h"
#include "certificate_files.h"

#include <common/text.h>
#include <file/helpers.h>

#include <openssl/pem.h>

namespace Network
{
namespace
{

constexpr const Common::SourceUnit& Unit = StoreUnit;
constexpr const char* Function = "InstallCertificate";

/// Followed by a hyphen and 16 random hexadecimal digits, so that nobody can have put a link or a readable file in its
/// place.
constexpr char16_t DraftStem[] = u".install";

bool IsBareName(std::u16string_view name)
{
  return !name.empty() && name != u"." && name != u".." && name.find(u'/') == name.npos;
}

/// A new file under a name of its own, which is removed again unless it is committed.
class Draft
{
public:
  /// A private key is for its owner alone; a certificate gets the mode of any other new file.
  Draft(const String& folderPath, bool secret) : Folder(Current->OpenDir(folderPath.c_str()))
  {
    const Common::Error error =
      Folder ? CreateFileBeside(*Folder, DraftStem, {.Mode = secret ? 0600 : NewFileRights::AsCreated}, File, Name)
             : Current->TakeError();
    if (error.Failed())
      throw Common::Error(URI_INVALID, Unit.Here(Function)).AttachReason(error);
  }

  ~Draft()
  {
    if (File)
      Folder->Remove(Name.c_str());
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

  /// `name` is an entry of the folder.
  void Commit(const String& name)
  {
    Folder->Rename(Name.c_str(), name.c_str());
    if (Folder->Bad())
      throw Common::Error(URI_INVALID, Unit.Here(Function)).AttachReason(Folder->TakeError());
    File.reset();

    if (const Common::Error error = SyncDirectory(*Folder); error.Failed())
      throw Common::Error(CERT_INSTALL_CERTIFICATE_FAILED, Unit.Here(Function)).AttachReason(error);
  }

private:
  const std::unique_ptr<rio_dir> Current = OpenCurrentDir();
  const std::unique_ptr<rio_dir> Folder;
  String Name;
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
  const String fileName = name ? name : Common::WidenNarrowText(ThumbprintDigits(*certificate) + ".pem");
  const String path = FolderPath() + fileName;

  Draft file(FolderPath(), key != nullptr);
  OwnedKey privateKey = key ? DecodeKey(*key) : nullptr;
  if (key)
    file.Append(CERT_INSTALL_KEY_FAILED, [&](BIO& bio) { return WriteKeyPem(bio, privateKey.get()); });
  file.Append(CERT_INSTALL_CERTIFICATE_FAILED, [&](BIO& bio) { return PEM_write_bio_X509(&bio, certificate.get()); });

  auto installed =
    std::make_unique<CertificateObjectImpl>(std::move(certificate), std::move(privateKey), CreateFileUri(path).get());
  file.Commit(fileName);
  return installed;
}

} // namespace Network
