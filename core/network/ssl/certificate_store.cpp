/*
 * Serves a folder on disk as a certificate store addressed by a file URI. Constructing a store
 * checks that its folder can be listed, creates it if that is allowed, and only then starts the
 * enumeration of its certificates. Subfolders come from an iterator that builds a further store
 * for each directory it meets. Removal searches the folder anew and deletes the files whose
 * certificate has the given thumbprint.
 */
#include <network/ssl/certificate_store.h>

#include "cert_iterator.h"
#include "certificate_files.h"
#include "ssl_utils.h"

#include <file/helpers.h>

namespace Network
{
namespace
{

constexpr const Common::SourceUnit& Unit = StoreUnit;

class CertificateFileFolderIterator final : public OnDemandIterator<CertificateFolder>
{
public:
  CertificateFileFolderIterator(String parentPath, bool reserved)
    : ParentPath(std::move(parentPath)), Reserved(reserved)
  {
    // A parent that cannot be opened leaves Entry null, which makes the iteration empty instead of
    // an error.
    if (const auto parent = OpenCurrentDir()->OpenDir(ParentPath.c_str()))
      Entry = parent->GetIterator();
    SkipFiles();
  }

  bool IsValid() const override { return Entry && !Entry->Bad(); }

private:
  void Advance() override
  {
    Entry->Next();
    SkipFiles();
  }

  std::unique_ptr<CertificateFolder> MakeCurrent() const override
  {
    // The closing '/' makes the new store's FolderPath return this folder itself: "certs/" and
    // "ca" give "certs/ca/", where "certs/ca" would be cut back to "certs/".
    const auto uri = CreateFileUri(ParentPath + Entry->GetName() + u'/');
    // With false, a folder that cannot be listed makes this throw and is not created.
    return std::make_unique<CertificateFileStore>(*uri, false, Reserved);
  }

  void SkipFiles()
  {
    while (IsValid() && Entry->GetType() != ENTRY_DIRECTORY)
      Entry->Next();
  }

  const String ParentPath;
  const bool Reserved;
  std::unique_ptr<i_dir::iterator> Entry;
};

/// Why the folder cannot be listed, or success. An empty one can.
Common::Error TryListing(i_dir& folder)
{
  const auto entry = folder.GetIterator();
  if (!entry)
    return folder.TakeError();
  return entry->GetError().Is(FILE_UNEXPECTED_END) ? Common::ErrorSuccess : entry->TakeError();
}

Common::Error CreateFolder(rio_dir& folder)
{
  // A folder that exists but may not be listed satisfies CreateDirTree.
  const Common::Error error = CreateDirTree(folder, nullptr);
  return error.Failed() ? error : TryListing(folder);
}

} // namespace

CertificateFileStore::CertificateFileStore(const Uri& uri, bool createIfMissing, bool reserved)
  : Address(uri.Clone()), CreateIfMissing(createIfMissing), Reserved(reserved)
{
  const char16_t* name = Address->Path().c_str();
  const auto folder = OpenCurrentDir()->OpenParentDir(name);
  if (const Common::Error unlistable = folder ? TryListing(*folder) : Common::ErrorSuccess; unlistable.Failed())
  {
    if (!CreateIfMissing)
      throw Common::Error(CERT_STORE_OPEN_FAILED, Unit.Here()).AttachReason(unlistable);
    // Any listing failure leads here, not just a missing folder. One that exists but cannot be
    // listed fails the second listing in CreateFolder and so ends as CERT_STORE_CREATE_FAILED.
    if (const Common::Error error = CreateFolder(*folder); error.Failed())
      throw Common::Error(CERT_STORE_CREATE_FAILED, Unit.Here()).AttachReason(error);
  }
  Certificates = EnumCertificatesForFileScheme(Address.get());
}

std::unique_ptr<CertificateFolder> CertificateFileStore::Clone() const
{
  return std::make_unique<CertificateFileStore>(*Address, CreateIfMissing, Reserved);
}

std::unique_ptr<CertIterator<CertificateFolder>> CertificateFileStore::EnumFolders() const
{
  return std::make_unique<CertificateFileFolderIterator>(FolderPath(), Reserved);
}

std::unique_ptr<CertIterator<CertificateObject>> CertificateFileStore::EnumCertificates() const
{
  // A store is itself an iterator over its certificates, so a new one gives the caller a separate
  // enumeration. The constructor's checks run again and can throw.
  return std::make_unique<CertificateFileStore>(*Address, CreateIfMissing, Reserved);
}

void CertificateFileStore::RemoveCertificate(const Common::Bytes& thumbprint)
{
  if (thumbprint.empty())
    return;
  const auto current = OpenCurrentDir();
  for (const auto& certificate : FindCertificates(Address.get()))
  {
    Common::Bytes candidate;
    if (!certificate->GetThumbprint(candidate))
      throw Common::Error(CERT_EXPORT_FAILED, Unit.Here()).AttachReason(GetSslErrors("SHA-1"));
    if (!Unit.Assert(candidate.size() == thumbprint.size(), "certHash.size() == hashSize") || candidate != thumbprint)
      continue;
    // The file is deleted whole, with whatever other certificates it holds.
    current->Remove(certificate->GetOrigin()->Path().c_str());
    // A file that holds the certificate twice comes up twice.
    if (current->Bad() && !current->GetError().Is(FILE_NOT_FOUND))
      throw current->TakeError();
  }
}

/// Ends with '/', unless it is empty for the current directory.
String CertificateFileStore::FolderPath() const
{
  // "certs/ca.pem" gives "certs/"; "certs" has no slash, is taken for a folder and gives "certs/"
  // too.
  const String& path = Address->Path();
  if (const size_t slash = path.rfind(u'/'); slash != String::npos)
    return path.substr(0, slash + 1);
  return path.empty() ? path : path + u'/';
}

} // namespace Network
