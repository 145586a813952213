// Certificates in folders of PEM files, addressed by "file" URIs. A relative path starts at the file layer's current
// directory. Failures are thrown as Common::Error; one thread at a time uses an object.
//
//   Network::CertificateFileStore store(*Network::CreateUri(u"/var/lib/agent/certs/"), true);
//   const String address = store.InstallCertificate(der, &key, nullptr)->Path();
//   ...
//   const auto certificate = Network::OpenCertificate(Network::CreateUri(address.c_str()).get());
#pragma once

#include <network/ssl/certificate.h>
#include <network/ssl/uri.h>

namespace Network
{

/// The certificates of a file, or of all the files in and below a folder; those that cannot be read are then left out,
/// but running out of descriptors throws the file layer's error rather than leave out all that follows. For a file, a
/// fragment selects by thumbprint, in 40 upper-case digits. A path that names nothing has none.
std::unique_ptr<CertIterator<CertificateObject>> EnumCertificatesForFileScheme(const Uri* uri);

/// The first of them, or null.
std::unique_ptr<CertificateObject> OpenCertificate(const Uri* uri);

class CertificateFolder
{
public:
  virtual std::unique_ptr<CertificateFolder> Clone() const = 0;
  virtual String ToString() const = 0;
  virtual const Uri& GetUri() const = 0;

  /// The folders directly in this one.
  virtual std::unique_ptr<CertIterator<CertificateFolder>> EnumFolders() const = 0;
  /// The certificates that are in this folder and below it now.
  virtual std::unique_ptr<CertIterator<CertificateObject>> EnumCertificates() const = 0;

  /// Writes a file, whole or not at all, in place of any other of that name. `key` may be null; with one, only the
  /// owner may read the file. `name` is a bare file name, or null for the thumbprint and ".pem".
  virtual std::unique_ptr<CertificateObject> InstallCertificate(const Common::Bytes& der, const KeyData* key,
                                                                const char16_t* name) = 0;
  /// Removes every file that holds this certificate, with whatever else it holds.
  virtual void RemoveCertificate(const Common::Bytes& thumbprint) = 0;

  virtual ~CertificateFolder() = default;
};

/// A store is also an iterator, over the certificates that it held when it was made.
class CertificateFileStore final : public CertificateFolder, public CertIterator<CertificateObject>
{
public:
  /// End the URI's path with '/'. Throws CERT_STORE_OPEN_FAILED, or with `createIfMissing` CERT_STORE_CREATE_FAILED.
  /// `reserved` is only handed on to the stores that this one makes.
  CertificateFileStore(const Uri& uri, bool createIfMissing, bool reserved = false);

  std::unique_ptr<CertificateFolder> Clone() const override;
  String ToString() const override { return Address->ToString(); }
  const Uri& GetUri() const override { return *Address; }
  std::unique_ptr<CertIterator<CertificateFolder>> EnumFolders() const override;
  std::unique_ptr<CertIterator<CertificateObject>> EnumCertificates() const override;
  std::unique_ptr<CertificateObject> InstallCertificate(const Common::Bytes& der, const KeyData* key,
                                                        const char16_t* name) override;
  void RemoveCertificate(const Common::Bytes& thumbprint) override;

  void Next() override { Certificates->Next(); }
  bool IsValid() const override { return Certificates->IsValid(); }
  CertificateObject* Get() override { return Certificates->Get(); }
  const CertificateObject* Get() const override { return Certificates->Get(); }

private:
  String FolderPath() const;

  const std::unique_ptr<Uri> Address;
  std::unique_ptr<CertIterator<CertificateObject>> Certificates;
  const bool CreateIfMissing;
  const bool Reserved;
};

} // namespace Network
