// Finds the certificates in PEM files and in folders of them.
#pragma once

#include "certificate_object.h"

#include <file/dir.h>

namespace Network
{

inline constexpr Common::SourceUnit StoreUnit{"core/network/ssl/certificate_store"};

using CertificateList = std::vector<std::unique_ptr<CertificateObjectImpl>>;

/// What EnumCertificatesForFileScheme iterates over.
CertificateList FindCertificates(const Uri* uri);

/// Appends those of a whole tree, leaving out the entries that cannot be read.
void LoadCertificatesFromDir(i_dir* folder, CertificateList& certificates);
/// Appends those that the fragment of `uri` selects, or all. Throws CERT_NOTHING_TO_READ for bad PEM, or none.
void LoadCertificatesFromFile(ri_file& file, const Uri& uri, CertificateList& certificates);

/// The hook for a platform's own store of authorities. This platform adds none.
inline int LoadSystemCertificates(SSL_CTX*)
{
  return 0;
}

} // namespace Network
