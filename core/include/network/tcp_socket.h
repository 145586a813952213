// A blocking TCP connection. Each operation is one system call, which nothing but a signal interrupts, and a short
// send is a failure. For longer use, move the descriptor into an interruptible socket.
//
//   Network::TCPSocket socket(address, 5000);
//   if (socket.GetHandle() == Network::INVALID_SOCKET)
//     ...
#pragma once

#include <network/address.h>
#include <network/stream_socket.h>

namespace Network
{

class TCPSocket : public Socket, public StreamSocket
{
public:
  /// Connects unless `address` is empty. A failure leaves the socket without a descriptor.
  TCPSocket(const SocketAddress& address, uint32_t timeoutMs);
  ~TCPSocket() override;

  /// A time-out of 0 waits as long as the system does.
  bool Connect(const SocketAddress& address, uint32_t timeoutMs);

  /// Shuts the sending direction down first.
  void Close() override;
  void OnEvent() override {}

  bool SetNoDelay(bool on) override;
  bool SetKeepAlive() override;
  bool Write(const void* data1, uint64_t size1, const void* data2, uint64_t size2, const void* data3,
             uint64_t size3) override;
  uint64_t Read(void* data1, uint64_t size1, void* data2, uint64_t size2, bool allowPartial) override;
  bool InterruptRead() override { return false; }
  void Shutdown() override { ShutdownSending(); }
  void Serialize(Common::Bytes& record, std::unique_ptr<SocketDescriptor>& descriptor) override;
  Socket* GetSocket() override { return this; }
  uint32_t QueryTransport() override { return TRANSPORT_TCP; }

private:
  bool ConnectWithin(const SocketAddress& address, uint32_t timeoutMs);
};

} // namespace Network
