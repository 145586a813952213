// Moves data through an established TLS connection, in both directions at once.
//
// OpenSSL allows one call at a time on a connection, and a call that blocked on the stream would keep the other
// direction out. So here OpenSSL only ever meets two buffers, under a lock, and the stream is served between its
// calls, with the lock released. Either direction may need the other's half of the stream, for an alert or a
// renegotiation: sending and receiving are roles that one thread at a time takes.
#pragma once

#include "bio.h"
#include "ssl_utils.h"

#include <common/condition.h>

#include <initializer_list>

namespace Network
{

class RecordLayer
{
public:
  explicit RecordLayer(StreamSocket& stream) : Stream(stream) {}

  /// Takes a connection whose handshake is done. False without memory.
  [[nodiscard]] bool Attach(OwnedConnection connection);
  /// Frees the connection. Transfers fail from then on, blocked ones when they wake.
  void Release();

  /// The number of bytes read, and 0 after any failure.
  uint64_t ReadRaw(void* buffer, uint64_t size, bool allowPartial);
  /// Whether all of the buffers went out.
  bool WriteRaw(std::initializer_list<Common::ByteView> buffers);

  /// The session in DER. Empty when there is none.
  Common::Bytes ExportSession();

private:
  enum class Direction
  {
    Reading,
    Writing
  };

  // The lock is held for all of these.
  template <typename Call>
  size_t Transfer(Direction direction, Call call);
  bool Receive();
  bool Send();
  bool HasUnattendedOutput() const { return !Outgoing.empty() && Senders == 0; }

  static int TakeIncoming(BIO* bio, char* buffer, int size);
  static int PutOutgoing(BIO* bio, const char* buffer, int size);
  static BioKind Buffers;

  StreamSocket& Stream;
  Common::Mutex Guard;
  Common::Condition RoleFreed;
  OwnedConnection Connection;

  Common::Bytes Incoming;  ///< The receiver fills it without the lock, while `Unread` is empty.
  Common::ByteView Unread; ///< What OpenSSL has yet to take of it.
  size_t Wanted = 0;       ///< What OpenSSL last asked for in vain: the rest of a record's header, or of its body.
  bool Receiving = false;
  uint64_t Receipts = 0; ///< Counts the finished receives.
  bool ReceiveFailed = false;

  Common::Bytes Outgoing; ///< Records in their order, which no sender has taken yet.
  Common::Bytes InFlight; ///< The sender's own.
  unsigned Senders = 0;   ///< The one that is at it, and those that wait for their turn.
  bool Sending = false;
  bool SendFailed = false; ///< For good: the peer can make nothing of what follows a lost record.
};

} // namespace Network
