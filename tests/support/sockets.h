// The other end of a connection, on plain sockets and without the code under test. Every wait ends after PatienceMs,
// and a failure that no test expects throws.
//
//   auto [descriptor, peer] = Testing::ConnectedPair();
//   const auto stream = Network::CreateInterruptibleSocket(descriptor.Release());
//   peer.Send(Hex("'ping'"));
//   ...
//   EXPECT_EQ(peer.Receive(4), Hex("'pong'"));
#pragma once

#include <common/owned.h>
#include <common/types.h>

namespace Testing
{

/// One thread may send while another receives.
class RawPeer
{
public:
  explicit RawPeer(Common::Descriptor connected) : Handle(std::move(connected)) {}

  /// Returns false when the other end is gone.
  bool Send(Common::ByteView bytes) const;
  /// Fewer than `size` bytes only when the stream ended or was reset.
  Common::Bytes Receive(size_t size) const;
  /// All that comes until the other end stops sending.
  Common::Bytes ReceiveToEnd() const;

  /// Ends the sending direction.
  void Shutdown() const;
  void Close() { Handle.Reset(); }
  /// Closes a TCP connection with a reset.
  void Abort();

  int Get() const { return Handle.Get(); }
  /// Hands the descriptor, which is blocking, to the caller.
  int Release() { return Handle.Release(); }

private:
  Common::Descriptor Handle;
};

class Listener
{
public:
  /// TCP on a numeric IPv4 or IPv6 address. Port 0 takes a free one.
  explicit Listener(const char* host = "127.0.0.1", uint16_t port = 0);
  /// A local socket at `path`.
  static Listener Local(const std::string& path);

  uint16_t Port() const;
  RawPeer Accept() const;
  /// Connects to this listener. The connection then waits for Accept.
  RawPeer Connect() const;

  int Get() const { return Handle.Get(); }

private:
  explicit Listener(Common::Descriptor bound);

  Common::Descriptor Handle;
};

struct SocketPair
{
  Common::Descriptor Near; ///< For the code under test.
  RawPeer Far;
};

/// The two ends of a TCP connection on loopback.
SocketPair ConnectedPair();

/// Whether the kernel has IPv6, with ::1 on loopback.
bool HasIPv6();

} // namespace Testing
