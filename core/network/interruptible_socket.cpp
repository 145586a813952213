#include <network/interruptible_socket.h>

#include "live_sockets.h"
#include "socket_message.h"
#include "stopper.h"

#include <network/errors.h>

#include <netinet/in.h>
#include <netinet/tcp.h>

namespace Network
{
namespace
{

class InterruptibleSocketImpl final : public Socket, public InterruptibleSocket
{
public:
  explicit InterruptibleSocketImpl(uint32_t descriptor)
  {
    SocketHandle.Reset(descriptor);
    InitNetworkSupport();
    SetNoDelay(true);
    SetNonBlocking(*this, true);
  }

  ~InterruptibleSocketImpl() override { Stoppers.Stop(); }

  void OnEvent() override {}

  bool SetNoDelay(bool on) override { return SetOption(IPPROTO_TCP, TCP_NODELAY, int{on}); }
  bool SetKeepAlive() override { return SetOption(SOL_SOCKET, SO_KEEPALIVE, 1); }

  bool Write(const void* data1, uint64_t size1, const void* data2, uint64_t size2, const void* data3,
             uint64_t size3) override
  {
    if (!SocketHandle)
      return false;

    iovec vectors[] = {MakeVector(data1, size1), MakeVector(data2, size2), MakeVector(data3, size3)};
    for (std::span unsent = SkipBytes(vectors, 0); !unsent.empty();)
    {
      const msghdr message = MakeMessage(unsent);
      if (const ssize_t sent = sendmsg(SocketHandle.Get(), &message, MSG_NOSIGNAL); sent >= 0)
        unsent = SkipBytes(unsent, sent);
      else if (!IsTransientFailure("send() failed.") || !Stoppers.Wait(SocketHandle.Get(), WaitMode::Write))
        return false;
    }
    return true;
  }

  uint64_t Read(void* data1, uint64_t size1, void* data2, uint64_t size2, bool allowPartial) override
  {
    if (!SocketHandle)
      return 0;

    iovec vectors[] = {{data1, size1}, {data2, size2}};
    uint64_t total = 0;
    for (std::span unfilled = SkipBytes({vectors, size2 != 0 ? 2u : 1u}, 0); !unfilled.empty();)
    {
      // A receive that found nothing would cost a system call of its own before the wait.
      if (Drained && !Stoppers.Wait(SocketHandle.Get(), WaitMode::Read, true))
        return 0;
      if (const ssize_t received = Receive(unfilled); received >= 0)
      {
        total += received;
        // Less than there was room for leaves the socket empty, most likely.
        Drained = static_cast<uint64_t>(received) < RoomIn(unfilled);
        if (received == 0 || allowPartial)
          break;
        unfilled = SkipBytes(unfilled, received);
      }
      else if (!IsTransientFailure("recv() failed."))
        break;
      else if (Drained = false; !Stoppers.Wait(SocketHandle.Get(), WaitMode::Read))
        return 0;
    }
    return total;
  }

  bool InterruptRead() override { return Stoppers.Stop(); }
  void Shutdown() override { ShutdownSending(); }

  void Serialize(Common::Bytes& record, std::unique_ptr<SocketDescriptor>& descriptor) override
  {
    record = {TRANSPORT_INTERRUPTIBLE};
    descriptor = MakeSocketDescriptor(SocketHandle.Release());
  }

  Socket* GetSocket() override { return this; }
  uint32_t QueryTransport() override { return TRANSPORT_INTERRUPTIBLE; }

private:
  ssize_t Receive(std::span<iovec> vectors)
  {
    // recv spares the kernel the copy of a message header.
    if (vectors.size() == 1)
      return recv(SocketHandle.Get(), vectors[0].iov_base, vectors[0].iov_len, 0);
    msghdr message = MakeMessage(vectors);
    return recvmsg(SocketHandle.Get(), &message, 0);
  }

  /// Whether the call that just failed is worth repeating. If not, the connection is broken and `text` is traced.
  bool IsTransientFailure(const char* text)
  {
    if (errno == EAGAIN || errno == EINTR)
      return true;
    Stoppers.Break();
    Trace(LEVEL_DIAGNOSTIC, text);
    return false;
  }

  static uint64_t RoomIn(std::span<const iovec> vectors)
  {
    uint64_t room = 0;
    for (const iovec& vector : vectors)
      room += vector.iov_len;
    return room;
  }

  StopperPair Stoppers;
  /// Whether the last receive left nothing behind, so that the next had better wait first. Only the reader uses it.
  bool Drained = false;
  const LiveSocketRegistry::Entry Live{this};
};

} // namespace

std::unique_ptr<StreamSocket> CreateInterruptibleSocket(uint32_t descriptor)
{
  return std::make_unique<InterruptibleSocketImpl>(descriptor);
}

} // namespace Network
