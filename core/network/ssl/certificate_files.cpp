#include "certificate_files.h"

#include "bio.h"

#include <network/ssl/certificate_store.h>

#include <common/text.h>
#include <file/helpers.h>
#include <file/native_name.h>

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cerrno>
#include <iterator>

#include <sys/stat.h>

namespace Network
{
namespace
{

constexpr const Common::SourceUnit& Unit = StoreUnit;

class CertIteratorImpl final : public CertIterator<CertificateObject>
{
public:
  explicit CertIteratorImpl(CertificateList certificates) : Certificates(std::move(certificates)) {}

  void Next() override { Position = std::min(Position + 1, Certificates.size()); }
  bool IsValid() const override { return Position < Certificates.size(); }
  CertificateObject* Get() override { return Current(); }
  const CertificateObject* Get() const override { return Current(); }

private:
  CertificateObject* Current() const { return IsValid() ? Certificates[Position].get() : nullptr; }

  const CertificateList Certificates;
  size_t Position = 0;
};

void FreePemEntries(STACK_OF(X509_INFO) * entries)
{
  sk_X509_INFO_pop_free(entries, X509_INFO_free);
}

/// Left to itself, OpenSSL would ask at the host's terminal.
int RefusePassword(char*, int, int, void*)
{
  return -1;
}

bool IsSelected(const X509& certificate, const String& fragment)
{
  return fragment.empty() || Common::NarrowText(fragment).starts_with(ThumbprintDigits(certificate));
}

String EntryPath(i_dir& folder, i_dir::iterator& entry)
{
  return folder.GetPath() + String(entry.GetName());
}

/// Opening a FIFO or a device may block for ever or have effects. A link counts as what it leads to.
bool IsRegularFile(i_dir& folder, i_dir::iterator& entry)
{
  if (entry.GetType() != ENTRY_SYMLINK)
    return entry.GetType() == ENTRY_FILE;
  struct stat target = {};
  // Through the folder that the directory opened, where the open goes too.
  return stat(ReachedPath(folder, entry.GetName()).c_str(), &target) == 0 && S_ISREG(target.st_mode);
}

/// A walk that ran out of descriptors would silently miss all that follows.
void ThrowIfOutOfDescriptors(const Common::Error& error)
{
  for (Common::Error cause = error; cause.Failed(); cause = cause.Reason())
  {
    if (cause.IsCausedBy(EMFILE) || cause.IsCausedBy(ENFILE))
      throw error;
  }
}

std::unique_ptr<i_dir> OpenFolder(i_dir& parent, i_dir::iterator& entry)
{
  auto folder = parent.OpenDir(&entry);
  if (!folder)
    ThrowIfOutOfDescriptors(parent.GetError());
  return folder;
}

void LoadFile(i_dir& folder, i_dir::iterator& entry, const Uri& uri, CertificateList& certificates)
{
  if (!IsRegularFile(folder, entry))
    return;
  if (const auto file = folder.OpenI(&entry, false))
    LoadCertificatesFromFile(*file, uri, certificates);
  else
    ThrowIfOutOfDescriptors(folder.GetError());
}

/// What a folder holds, in the order of its listing: the certificates of a file, or the path of a sub-folder still to
/// walk.
struct Holding
{
  String Folder;
  CertificateList Certificates;
};

/// Reads the certificates of a folder's files, and lists it to its end, before any sub-folder is walked.
std::vector<Holding> ListFolder(i_dir& folder)
{
  std::vector<Holding> holdings;
  const auto entry = folder.GetIterator();
  if (!entry)
    ThrowIfOutOfDescriptors(folder.GetError());
  for (; entry && !entry->Bad(); entry->Next())
  {
    try
    {
      Holding holding;
      if (entry->GetType() == ENTRY_DIRECTORY)
        holding.Folder = EntryPath(folder, *entry);
      else
        LoadFile(folder, *entry, *CreateFileUri(EntryPath(folder, *entry)), holding.Certificates);
      holdings.push_back(std::move(holding));
    }
    catch (const Common::Error& error)
    {
      // One bad file must not hide the others.
      ThrowIfOutOfDescriptors(error);
    }
  }
  return holdings;
}

/// Appends what a listing holds, walking its sub-folders in their place. A directory object holds its folder's
/// descriptor, so each sub-folder is opened by its path and closed again once it is listed: the walk then holds a
/// few descriptors however deep the tree.
void LoadListed(std::vector<Holding> holdings, CertificateList& certificates)
{
  for (Holding& holding : holdings)
  {
    if (holding.Folder.empty())
    {
      std::move(holding.Certificates.begin(), holding.Certificates.end(), std::back_inserter(certificates));
      continue;
    }
    std::vector<Holding> inner;
    {
      const auto current = OpenCurrentDir();
      const auto folder = current->OpenDir(holding.Folder.c_str());
      if (!folder)
      {
        ThrowIfOutOfDescriptors(current->GetError());
        continue;
      }
      inner = ListFolder(*folder);
    }
    LoadListed(std::move(inner), certificates);
  }
}

} // namespace

void LoadCertificatesFromFile(ri_file& file, const Uri& uri, CertificateList& certificates)
{
  const auto bio = CreateFileBio(file);
  if (!bio)
    throw Common::Error(CERT_BIO_FAILED, Unit.Here());
  const Common::Owned<STACK_OF(X509_INFO), FreePemEntries> entries(
    PEM_X509_INFO_read_bio(bio.get(), nullptr, RefusePassword, nullptr));
  // What is left in the queue would be blamed on this thread's next call of OpenSSL, the host's included.
  ERR_clear_error();
  if (sk_X509_INFO_num(entries.get()) <= 0)
    throw Common::Error(CERT_NOTHING_TO_READ, Unit.Here());

  for (int i = 0; i < sk_X509_INFO_num(entries.get()); ++i)
  {
    const X509_INFO& entry = *sk_X509_INFO_value(entries.get(), i);
    if (!entry.x509 || !IsSelected(*entry.x509, uri.Fragment()))
      continue;
    const EVP_PKEY* key = entry.x_pkey ? entry.x_pkey->dec_pkey : nullptr;
    certificates.push_back(std::make_unique<CertificateObjectImpl>(CopyCertificate(entry.x509), CopyKey(key), &uri));
  }
}

void LoadCertificatesFromDir(i_dir* folder, CertificateList& certificates)
{
  if (!folder)
    throw Common::Error(URI_INVALID, Unit.Here());
  LoadListed(ListFolder(*folder), certificates);
}

CertificateList FindCertificates(const Uri* uri)
{
  constexpr const char* function = "EnumCertificatesForFileScheme";
  if (!uri)
    throw Common::Error(CERT_NOTHING_TO_READ, Unit.Here(function));
  if (uri->Scheme() != u"file")
    throw Common::Error(URI_INVALID, Unit.Here(function));

  CertificateList certificates;
  const char16_t* name = uri->Path().c_str();
  const auto folder = OpenCurrentDir()->OpenParentDir(name);
  if (!*name)
    LoadCertificatesFromDir(folder.get(), certificates);
  else if (const auto entry = folder ? folder->GetIterator(name) : nullptr; entry && !entry->Bad())
  {
    if (entry->GetType() == ENTRY_DIRECTORY)
      LoadCertificatesFromDir(OpenFolder(*folder, *entry).get(), certificates);
    else
      LoadFile(*folder, *entry, *uri, certificates);
  }
  return certificates;
}

std::unique_ptr<CertIterator<CertificateObject>> EnumCertificatesForFileScheme(const Uri* uri)
{
  return std::make_unique<CertIteratorImpl>(FindCertificates(uri));
}

std::unique_ptr<CertificateObject> OpenCertificate(const Uri* uri)
{
  const auto certificates = EnumCertificatesForFileScheme(uri);
  return certificates->IsValid() ? certificates->Get()->Clone() : nullptr;
}

} // namespace Network
