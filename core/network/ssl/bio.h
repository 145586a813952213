// Lets OpenSSL read and write through the runtime's streams and files. A BIO does not own what it stands on.
#pragma once

#include <network/stream_socket.h>

#include <common/mutex.h>
#include <common/owned.h>
#include <file/file.h>

#include <openssl/bio.h>

namespace Network
{

using OwnedBio = Common::Owned<BIO, BIO_free>;

/// A kind of BIO, which OpenSSL learns of at its first use. Declare it OUTLIVES_STATICS: its BIOs point at it.
class BioKind
{
public:
  struct Callbacks
  {
    int (*Read)(BIO*, char* buffer, int size) = nullptr;
    int (*Write)(BIO*, const char* buffer, int size) = nullptr;
    int (*Gets)(BIO*, char* buffer, int size) = nullptr;
    long (*Control)(BIO*, int command, long number, void* pointer) = nullptr;
  };

  constexpr BioKind(int type, const char* name, Callbacks callbacks) : Type(type), Name(name), Calls(callbacks) {}

  /// A BIO whose callbacks find `data` with BioData. Null without memory. Any thread may call it.
  OwnedBio Create(void* data);

private:
  const BIO_METHOD* Method();

  const int Type;
  const char* const Name;
  const Callbacks Calls;
  Common::Mutex Guard;
  Common::Owned<BIO_METHOD, BIO_meth_free> Made;
};

template <typename T>
T& BioData(BIO* bio)
{
  return *static_cast<T*>(BIO_get_data(bio));
}

// These are null without memory.

/// Its reads block until they have all that was asked for.
OwnedBio CreateStreamSocketBio(StreamSocket& stream);
std::shared_ptr<BIO> CreateFileBio(ri_file& file);
std::shared_ptr<BIO> MakeSharedBio(const BIO_METHOD* method);

/// What was written to a memory BIO. It lasts until the next write.
Common::ByteView MemoryBioContent(BIO& bio);
/// Writes a private key, not encrypted. False also for no key.
bool WriteKeyPem(BIO& bio, const EVP_PKEY* key);

} // namespace Network
