// The one byte stream of the network layer. TCP and interruptible sockets, local pipes, TLS and session channels all
// offer it, so each can run on any of the others.
//
//   if (!stream->Write(header, sizeof header, body.data(), body.size(), nullptr, 0))
//     return false;
//   return stream->Read(reply, sizeof reply, nullptr, 0, false) == sizeof reply;
#pragma once

#include <network/socket.h>

#include <common/types.h>

#include <memory>

namespace Network
{

/// What QueryTransport answers, and the first byte of a serialized socket. TLS occurs only as the latter.
enum Transport : uint32_t
{
  TRANSPORT_TCP = 0,
  TRANSPORT_TLS = 1,
  TRANSPORT_INTERRUPTIBLE = 2,
  TRANSPORT_PIPE = 4,
  TRANSPORT_NONE = 0xFFFFFFFF,
};

/// A descriptor on its way from one owner to the next. It is closed with this object unless it was released.
class SocketDescriptor : Common::NonCopyable
{
public:
  ~SocketDescriptor() override = default;

  virtual bool IsValid() const = 0;
  virtual uint32_t Get() const = 0;
  /// Hands the descriptor to the caller, and leaves INVALID_SOCKET.
  virtual uint32_t Release() = 0;
  virtual int32_t GetAsInt() const = 0;
};

/// Takes `descriptor`, which may be INVALID_SOCKET.
std::unique_ptr<SocketDescriptor> MakeSocketDescriptor(uint32_t descriptor);

/// One thread may read while another writes, and any thread may call InterruptRead. A broken connection raises no
/// signal.
class StreamSocket
{
public:
  virtual ~StreamSocket() = default;

  /// True switches Nagle's algorithm off.
  virtual bool SetNoDelay(bool on) = 0;
  virtual bool SetKeepAlive() = 0;

  /// Sends the buffers in this order, and returns whether all of their bytes went out. Any of them may be empty.
  virtual bool Write(const void* data1, uint64_t size1, const void* data2, uint64_t size2, const void* data3,
                     uint64_t size3) = 0;
  /// Fills the first buffer and then the second, or with `allowPartial` takes what one receive gives. Returns the
  /// number of bytes. 0, and a short count without `allowPartial`, mean end of stream, interruption or error.
  virtual uint64_t Read(void* data1, uint64_t size1, void* data2, uint64_t size2, bool allowPartial) = 0;
  /// Makes a Read that blocks on another thread return. False when the transport cannot do that.
  virtual bool InterruptRead() = 0;
  /// Ends the sending direction.
  virtual void Shutdown() = 0;

  /// Gives up the connection, still open, and replaces both arguments: `record` says what kind of stream it was (see
  /// docs/formats.md). Transfers fail from then on.
  virtual void Serialize(Common::Bytes& record, std::unique_ptr<SocketDescriptor>& descriptor) = 0;

  /// The socket beneath this stream, which keeps owning it, or null.
  virtual Socket* GetSocket() = 0;
  /// A Transport. TLS sockets and channels answer for the stream that they run on.
  virtual uint32_t QueryTransport() = 0;
};

} // namespace Network
