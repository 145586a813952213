// A channel against the bare TCP connection that it runs on.
#include "bench.h"
#include "support/sockets.h"

#include <network/interruptible_socket.h>
#include <network/session.h>

#include <future>
#include <thread>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace
{

using Stream = std::unique_ptr<Network::StreamSocket>;

/// The two ends of a channel between two sessions on loopback.
class ChannelLink final : Network::Session::OpenListener
{
public:
  // The far session starts first and is held in a local while the constructor waits, so it is
  // there to accept the channel that the near one opens.
  ChannelLink()
  {
    auto [near, far] = Testing::ConnectedPair();
    const auto accepting = Start(far.Release());
    Ends[0] = Start(near.Release())->OpenChannel(nullptr, 0, true);
    // Blocks until OnChannelOpened has handed over the far end, so both ends are set once the
    // constructor is done.
    Ends[1] = Accepted.get_future().get();
  }

  bool Send(int end, const Common::Bytes& bytes)
  {
    return Ends[end]->Write(bytes.data(), bytes.size(), nullptr, 0, nullptr, 0);
  }

  bool Receive(int end, Common::Bytes& bytes)
  {
    return Ends[end]->Read(bytes.data(), bytes.size(), nullptr, 0, false) == bytes.size();
  }

private:
  std::shared_ptr<Network::Session> Start(int descriptor)
  {
    return Network::CreateSession(Network::CreateInterruptibleSocket(descriptor), this, {},
                                  Network::CreateDefaultBufferAllocator());
  }

  void OnChannelOpened(Network::Session*, Stream& channel, const void*, uint64_t) override
  {
    Accepted.set_value(std::move(channel));
  }

  // Can be fulfilled only once: a second channel opened to this listener would make set_value
  // throw.
  std::promise<Stream> Accepted;
  Stream Ends[2];
};

/// The two ends of a blocking TCP connection on loopback.
class RawLink
{
public:
  RawLink()
  {
    auto [near, far] = Testing::ConnectedPair();
    Ends[0] = std::move(near);
    Ends[1].Reset(far.Release());
    const int on = 1;
    // Without this, Nagle's algorithm could hold a small message back while earlier bytes are
    // still unacknowledged.
    for (const Common::Descriptor& end : Ends)
      setsockopt(end.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }

  bool Send(int end, const Common::Bytes& bytes)
  {
    return send(Ends[end].Get(), bytes.data(), bytes.size(), 0) == std::ssize(bytes);
  }

  bool Receive(int end, Common::Bytes& bytes)
  {
    // TCP keeps no message borders, so MSG_WAITALL waits for a full buffer; a shorter count means
    // an end, an error or a signal.
    return recv(Ends[end].Get(), bytes.data(), bytes.size(), MSG_WAITALL) == std::ssize(bytes);
  }

private:
  Common::Descriptor Ends[2];
};

/// Sends `count` messages to another thread, which with `echo` returns each before the next is sent.
template <typename Link>
Bench::Side Transfer(Link& link, size_t size, size_t count, bool echo)
{
  // Only the link is captured by reference, so it has to outlive the returned side.
  return Bench::Timed([=, &link] {
    // Joined when the lambda ends, so a run is not over before the far thread has read the last
    // message.
    const std::jthread far([&] {
      Common::Bytes message(size);
      for (size_t i = 0; i < count; ++i)
        Bench::Check(link.Receive(1, message) && (!echo || link.Send(1, message)), "a message came");
    });
    Common::Bytes message(size, 'x');
    for (size_t i = 0; i < count; ++i)
      Bench::Check(link.Send(0, message) && (!echo || link.Receive(0, message)), "a message went");
  });
}

// The links are connected before a side runs. A run reads all that it sends, which leaves its link
// empty for another.
Bench::Result Compare(const Bench::Work& work, size_t size, size_t count, bool echo)
{
  ChannelLink ours;
  RawLink peer;
  return Bench::Compare(work, Transfer(ours, size, count, echo), Transfer(peer, size, count, echo));
}

const Bench::Benchmark Bulk("channel_bulk", [] {
  constexpr size_t size = 64 << 10;
  constexpr size_t count = 4096;
  return Compare(Bench::Megabytes(size * count), size, count, false);
});

const Bench::Benchmark PingPong("channel_pingpong", [] {
  // An operation is a round trip, so 3000 of them are 6000 messages of 64 bytes.
  constexpr size_t count = 3000;
  return Compare(Bench::Operations(count), 64, count, true);
});

} // namespace
