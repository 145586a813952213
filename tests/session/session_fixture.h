// A session whose peer is a plain socket, on which the test speaks in written-out frames.
#pragma once

#include "support/errors.h"
#include "support/files.h"
#include "support/process.h"
#include "support/sockets.h"

#include <network/interruptible_socket.h>
#include <network/pipe.h>
#include <network/session.h>

#include <common/bytes.h>
#include <common/event.h>

#include <functional>
#include <future>

#include <sys/syscall.h>
#include <unistd.h>

namespace Testing
{

using Stream = std::unique_ptr<Network::StreamSocket>;

inline bool Write(Network::StreamSocket& stream, Common::ByteView bytes)
{
  return stream.Write(bytes.data(), bytes.size(), nullptr, 0, nullptr, 0);
}

inline bool Write(Network::StreamSocket& stream, std::string_view text)
{
  return Write(stream, Common::AsBytes(text));
}

inline std::string Read(Network::StreamSocket& stream, size_t size, bool allowPartial = false)
{
  std::string text(size, 0);
  text.resize(stream.Read(text.data(), size, nullptr, 0, allowPartial));
  return text;
}

/// Runs `action` on another thread, and returns once that thread sleeps in it.
template <typename Action>
auto Blocked(Action action)
{
  std::promise<long> started;
  auto thread = started.get_future();
  auto result = std::async(std::launch::async, [action, started = std::move(started)]() mutable {
    started.set_value(syscall(SYS_gettid));
    return action();
  });
  EXPECT_TRUE(Eventually([id = thread.get()] { return IsSleeping(id); }));
  return result;
}

/// A pipe to an agent for whom `far` speaks, once the agent has taken the word that opens it. `wrap` may put the
/// pipe inside one of the caller's.
inline Stream ConnectPipe(
  RawPeer& far, const std::function<std::unique_ptr<Network::Pipe>(std::unique_ptr<Network::Pipe>)>& wrap =
                  [](std::unique_ptr<Network::Pipe> pipe) { return pipe; })
{
  const TempDir folder;
  const Listener listener = Listener::Local(folder / "pipe");
  auto pipe = Network::ConnectToNamedPipe((folder / "pipe").c_str(), 2);
  far = listener.Accept();
  far.Receive(sizeof(uint32_t));
  return Network::CreatePipeSocket(wrap(std::move(pipe)));
}

struct OpenHandler final : Network::Session::OpenListener
{
  void OnChannelOpened(Network::Session*, Stream& channel, const void* data, uint64_t size) override
  {
    Action(channel, Common::AsBytes(data, size));
  }

  std::function<void(Stream& channel, Common::ByteView data)> Action = [](Stream&, Common::ByteView) {};
};

struct EmptyHandler final : Network::Session::OnEmptyCallback
{
  void OnEmpty() override
  {
    Action();
    ++Calls;
  }

  std::function<void()> Action = [] {};
  std::atomic<int> Calls = 0;
};

struct WatchedAllocator final : Network::ChannelBufferAllocator
{
  explicit WatchedAllocator(
    std::function<void(uint64_t)> onAllocate, std::function<void()> onRelease = [] {})
    : OnAllocate(std::move(onAllocate)), OnRelease(std::move(onRelease))
  {}

  std::shared_ptr<Network::ChannelBuffer> Allocate(uint64_t size) override
  {
    OnAllocate(size);
    const auto buffer = Network::CreateDefaultBufferAllocator()->Allocate(size);
    return {buffer.get(), [buffer, onRelease = OnRelease](void*) { onRelease(); }};
  }

  std::function<void(uint64_t)> OnAllocate;
  std::function<void()> OnRelease;
};

class SessionTest : public testing::Test
{
protected:
  /// Releasing the session is not enough: its receive thread holds a reference while it calls OnOpen.
  ~SessionTest() override
  {
    if (Session)
      Session->Stop();
  }

  void Start(Network::TaggedSessionListener listener = {},
             std::unique_ptr<Network::ChannelBufferAllocator> allocator = Network::CreateDefaultBufferAllocator())
  {
    auto [near, far] = ConnectedPair();
    Peer = std::move(far);
    StartOn(Network::CreateInterruptibleSocket(near.Release()), std::move(listener), std::move(allocator));
  }

  /// On a stream of which Peer is the other end.
  void StartOn(Stream stream, Network::TaggedSessionListener listener = {},
               std::unique_ptr<Network::ChannelBufferAllocator> allocator = Network::CreateDefaultBufferAllocator())
  {
    Session = Network::CreateSession(std::move(stream), &OnOpen, std::move(listener), std::move(allocator));
  }

  void Send(std::string_view frames) { EXPECT_TRUE(Peer.Send(Hex(frames))); }
  void Expect(std::string_view frames) { EXPECT_EQ(Peer.Receive(Hex(frames).size()), Hex(frames)); }
  void ExpectLast(std::string_view frames) { EXPECT_EQ(Peer.ReceiveToEnd(), Hex(frames)); }

  /// The session's first channel, not answered yet.
  Stream Request()
  {
    Stream channel = Session->OpenChannel(nullptr, 0, false);
    Expect("0200 04000000 01000000");
    return channel;
  }

  /// The session's first channel, which the peer knows as 0x51.
  Stream Open()
  {
    auto channel = std::async(std::launch::async, [&] { return Session->OpenChannel(nullptr, 0, true); });
    Expect("0200 04000000 01000000");
    Send("0300 08000000 51000000 01000000");
    return channel.get();
  }

  /// Returns once the session has handled all that was sent, by opening a channel that it closes again.
  void Settle()
  {
    Send("0200 04000000 ee000000");
    const Common::Bytes reply = Peer.Receive(24);
    EXPECT_TRUE(reply.size() == 24 && reply[0] == 3 && reply[14] == 5);
  }

  OpenHandler OnOpen;
  EmptyHandler OnEmpty;
  std::shared_ptr<Network::Session> Session;
  RawPeer Peer{Common::Descriptor()};
};

} // namespace Testing
