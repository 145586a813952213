// Lets OpenSSL read and write through the runtime's streams and files. A BIO does not own what it stands on.
#pragma once

#include <network/stream_socket.h>

#include <common/fork.h>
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

  BioKind(int type, const char* name, Callbacks callbacks) : Type(type), Name(name), Calls(callbacks) {}

  /// A BIO whose callbacks find `data` with BioData. Null without memory. Any thread may call it.
  OwnedBio Create(void* data);

private:
  const BIO_METHOD* Method();

  const int Type;
  const char* const Name;
  const Callbacks Calls;
  Common::Mutex Guard;
  const Common::ForkHandling GuardAtFork{Guard, Common::LockRank::TlsBio};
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

/// The stream for a handshake that follows an earlier connection on it. On that connection the peer may have sent what
/// this side never read: data, an alert, and with TLS 1.3 the session tickets that follow a handshake. Until the first
/// record that can start the peer's side of the new handshake, such records are passed over: application data, which
/// is all that TLS 1.3 sends once it is encrypted, and alerts that are longer than a plain one.
///
/// Each record is read as its header announces it: so the search takes no byte from the stream that the handshake would
/// not take, and never waits for one that the peer has not sent.
class RenewedStream
{
public:
  /// The most that may be passed over. Before it answers a new handshake, a peer sends what TLS 1.3 sends after a
  /// handshake (a few session tickets of some hundred bytes), and what was left unread when the new handshake began.
  /// A TCP connection holds at most its two socket buffers unread, 6 MiB and 4 MiB at Linux's default limits, and a
  /// pipe less. A peer that sends more keeps sending instead of answering, and would hold the handshake for as long
  /// as it liked.
  static constexpr uint64_t MaxPassedOver = uint64_t{16} << 20;

  explicit RenewedStream(StreamSocket& stream) : Stream(stream) {}

  /// Reads as CreateStreamSocketBio does. It must not outlive this object. Null without memory.
  OwnedBio Create();

  /// Whether the stream was given up on because it held more than MaxPassedOver bytes to pass over.
  bool PassedOverTooMuch() const { return TooMuch; }

private:
  static constexpr size_t HeaderSize = 5;
  /// The most that one read of the search takes: a whole record of the largest size that TLS allows.
  static constexpr size_t ChunkSize = HeaderSize + (size_t{1} << 14) + 2048;

  static int Read(BIO* bio, char* buffer, int size);
  static int Write(BIO* bio, const char* buffer, int size);
  static BioKind Kind;
  /// Reads up to the header of the first record to keep, which is left in `Found`.
  bool FindNewHandshake();
  /// Replaces `Found` with the next `count` bytes of the stream. False when it failed or ended first.
  bool ReadExactly(size_t count);

  StreamSocket& Stream;
  bool Searching = true;
  bool TooMuch = false;
  Common::Bytes Found; ///< What the search read last.
  size_t Taken = 0;    ///< Of `Found`, by OpenSSL.
};

} // namespace Network
