// The only file that calls what OpenSSL 3 has deprecated: nothing newer makes the parameters only when they are needed.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "ssl_socket.h"

#include <common/fork.h>

#include <openssl/dh.h>

namespace Network
{
namespace
{

constexpr int PrimeBits = 1024;

using OwnedDH = Common::Owned<DH, DH_free>;

constinit Common::RecursiveLock ParametersLock;
// Making the parameters takes long, and they are stored at the end.
const Common::ForkHandling ParametersLockAtFork(ParametersLock, Common::LockRank::DhParameters,
                                                Common::ForkWait::DoNotWait);

OwnedDH GenerateParameters()
{
  OwnedDH parameters(DH_new());
  if (!parameters || !DH_generate_parameters_ex(parameters.get(), PrimeBits, DH_GENERATOR_2, nullptr))
    throw RaiseSslError({SSL_DH_PARAMETERS_FAILED, SocketUnit.Here("DHKey")});
  if (!DH_generate_key(parameters.get()))
    throw RaiseSslError({SSL_DH_KEY_FAILED, SocketUnit.Here("DHKey")});
  return parameters;
}

/// Null lets the handshake go on without parameters, and the next one tries again.
DH* DHKey(SSL*, int, int)
try
{
  // Made after OpenSSL has started, and so freed before it stops.
  static OwnedDH parameters;
  const Common::ScopedLock lock(ParametersLock);
  if (!parameters)
    parameters = GenerateParameters();
  return parameters.get();
}
catch (const Common::Error& error)
{
  Common::TraceError(LEVEL_ERROR, error);
  return nullptr;
}
catch (const std::bad_alloc&)
{
  return nullptr;
}

} // namespace

void UseTemporaryDH(SSL* connection)
{
  SSL_set_tmp_dh_callback(connection, DHKey);
}

} // namespace Network
