#include "record_layer.h"

#include <common/bytes.h>

#include <openssl/err.h>

#include <algorithm>
#include <cstring>

namespace Network
{
namespace
{

/// The most that one call of OpenSSL moves. It bounds the time under the lock, and the memory for outgoing records.
constexpr size_t PieceSize = 64 * 1024;

void TracePrematureClose()
{
  Trace(LEVEL_DIAGNOSTIC, "SSL Error: Premature close\n");
}

void TraceFailure(int status, bool reading)
{
  if (status == SSL_ERROR_SYSCALL)
    TracePrematureClose();
  else if (status == SSL_ERROR_ZERO_RETURN)
    Trace(LEVEL_DIAGNOSTIC, "SSL Error: Connection closed\n");
  else if (!reading)
    Trace(LEVEL_DIAGNOSTIC, "SSL Error: SSL_write failed\n");
  else
  {
    Trace(LEVEL_DIAGNOSTIC, "SSL Error: SSL_read failed\n");
    TraceSslErrors();
  }
  ERR_clear_error();
}

long AcceptOnlyFlush(BIO*, int command, long, void*)
{
  return command == BIO_CTRL_FLUSH;
}

} // namespace

OUTLIVES_STATICS BioKind RecordLayer::Buffers{
  BIO_TYPE_SOURCE_SINK, "record_buffers", {.Read = TakeIncoming, .Write = PutOutgoing, .Control = AcceptOnlyFlush}};

int RecordLayer::TakeIncoming(BIO* bio, char* buffer, int size)
{
  auto& self = BioData<RecordLayer>(bio);
  BIO_clear_retry_flags(bio);
  if (self.Unread.empty())
  {
    self.Wanted = size;
    BIO_set_retry_read(bio);
    return -1;
  }
  const size_t count = std::min<size_t>(size, self.Unread.size());
  std::memcpy(buffer, self.Unread.data(), count);
  self.Unread = self.Unread.subspan(count);
  return count;
}

int RecordLayer::PutOutgoing(BIO* bio, const char* buffer, int size)
{
  return OrOnException(-1, [&] {
    const Common::ByteView bytes = Common::AsBytes(buffer, size);
    Common::Bytes& outgoing = BioData<RecordLayer>(bio).Outgoing;
    outgoing.insert(outgoing.end(), bytes.begin(), bytes.end());
    return size;
  });
}

bool RecordLayer::Attach(OwnedConnection connection)
{
  BIO* bio = Buffers.Create(this).release();
  if (!bio)
    return false;
  SSL_set_bio(connection.get(), bio, bio);

  const Common::ScopedLock lock(Guard);
  Connection = std::move(connection);
  Unread = {};
  SendFailed = false;
  return true;
}

void RecordLayer::Release()
{
  const Common::ScopedLock lock(Guard);
  Connection.reset();
  Outgoing.clear();
}

uint64_t RecordLayer::ReadRaw(void* buffer, uint64_t size, bool allowPartial)
{
  const Common::ScopedLock lock(Guard);
  uint64_t done = 0;
  while (done < size && (done == 0 || !allowPartial))
  {
    const size_t count = Transfer(Direction::Reading, [&](SSL* connection) {
      return SSL_read(connection, static_cast<char*>(buffer) + done, std::min(size - done, PieceSize));
    });
    if (HasUnattendedOutput())
      Send();
    if (count == 0)
      return 0;
    done += count;
  }
  return done;
}

bool RecordLayer::WriteRaw(std::initializer_list<Common::ByteView> buffers)
{
  const Common::ScopedLock lock(Guard);
  for (Common::ByteView rest : buffers)
  {
    while (!rest.empty())
    {
      const size_t count = Transfer(Direction::Writing, [&](SSL* connection) {
        return SSL_write(connection, rest.data(), std::min(rest.size(), PieceSize));
      });
      // What OpenSSL queued as it failed, an alert above all, is the peer's only word of it. As for a reader, a
      // sender that is at it takes it on: waiting for one that is stuck would keep a failure from ever returning.
      if (count == 0)
      {
        if (HasUnattendedOutput())
          Send();
        return false;
      }
      // Small records wait for those that follow them, so that a header and its body share one system call.
      if (Outgoing.size() >= PieceSize && !Send())
        return false;
      rest = rest.subspan(count);
    }
  }
  return Send() && Connection;
}

Common::Bytes RecordLayer::ExportSession()
{
  const Common::ScopedLock lock(Guard);
  const SSL_SESSION* session = Connection ? SSL_get_session(Connection.get()) : nullptr;
  return session ? EncodeDer(i2d_SSL_SESSION, session) : Common::Bytes();
}

/// Repeats `call` until it has moved some bytes, and returns their number, or 0 for a failure.
template <typename Call>
size_t RecordLayer::Transfer(Direction direction, Call call)
{
  while (Connection)
  {
    // An entry that others left in this thread's queue would make a mere wait look like a failure.
    if (ERR_peek_error() != 0)
      ERR_clear_error();
    const int result = call(Connection.get());
    if (result > 0)
      return result;

    if (const int status = SSL_get_error(Connection.get(), result); status != SSL_ERROR_WANT_READ)
    {
      TraceFailure(status, direction == Direction::Reading);
      break;
    }
    // The peer may be waiting for our records before it sends its own.
    if (!(HasUnattendedOutput() ? Send() : Receive()))
      break;
  }
  return 0;
}

/// Gets at most the bytes that OpenSSL wants, or shares the outcome of the thread that is already at it.
bool RecordLayer::Receive()
{
  if (Receiving)
  {
    RoleFreed.Wait(Guard, Common::INFINITE, [this, seen = Receipts] { return Receipts != seen; });
    return !ReceiveFailed;
  }

  const size_t wanted = Wanted;
  Incoming.resize(std::max(Incoming.size(), wanted));
  uint64_t count = 0;
  Receiving = true;
  {
    const Common::ScopedUnlock unlock(Guard);
    // Partial, because a stream that is interrupted in a full read loses what it has got.
    count = OrOnException(uint64_t{0}, [&] { return Stream.Read(Incoming.data(), wanted, nullptr, 0, true); });
  }
  Receiving = false;
  ++Receipts;
  RoleFreed.NotifyAll();

  Unread = {Incoming.data(), count};
  ReceiveFailed = count == 0;
  if (ReceiveFailed)
    TracePrematureClose();
  return !ReceiveFailed;
}

/// Returns once all records so far are out. Those that are added meanwhile go too, unless their thread waits for its
/// turn: a reader that took on a writer's records could block on a peer who waits for it to read.
bool RecordLayer::Send()
{
  ++Senders;
  RoleFreed.Wait(Guard, Common::INFINITE, [this] { return !Sending; });
  Sending = true;
  while (!Outgoing.empty() && !SendFailed)
  {
    InFlight.clear();
    InFlight.swap(Outgoing);
    bool sent = false;
    {
      const Common::ScopedUnlock unlock(Guard);
      sent =
        OrOnException(false, [&] { return Stream.Write(InFlight.data(), InFlight.size(), nullptr, 0, nullptr, 0); });
    }
    SendFailed = !sent;
    if (Senders > 1)
      break;
  }
  if (SendFailed)
    Outgoing.clear();
  Sending = false;
  --Senders;
  RoleFreed.NotifyAll();

  if (SendFailed)
    TracePrematureClose();
  return !SendFailed;
}

} // namespace Network
