// A session carries any number of channels over one stream. Either side may open one, and each is a stream of its own.
//
//   const auto session = CreateSession(std::move(stream), nullptr, {}, CreateDefaultBufferAllocator());
//   const auto channel = session->OpenChannel(name.data(), name.size(), false);
//   channel->Write(request.data(), request.size(), nullptr, 0, nullptr, 0);
//   channel->Shutdown();
//   const uint64_t size = channel->Read(answer, sizeof answer, nullptr, 0, false);
//
// Every channel keeps its session alive. Releasing the last reference stops the session and waits for its threads; that
// may happen anywhere, also inside a listener or a callback.
//
// Listeners and callbacks may run on the thread that receives for the whole session. They may write, close channels and
// stop the session, but must not wait for anything that the peer has yet to send.
//
// What a channel does as a StreamSocket:
// - What is written before the peer has accepted it, and a Shutdown, follow once it has. Destroying a channel with such
//   writes waits for that, or for the session to stop.
// - Read hands out all that arrived before it reports the end, whoever ended the channel or the session. There is no
//   flow control: a channel that nobody reads buffers without limit.
// - A partial Read returns the start of a long write while the rest is still on its way.
// - Write sends one frame, so it fails for more than MaxChannelWriteSize bytes.
// - InterruptRead succeeds only while a Read, and no Write, is under way on an accepted channel.
// - Destroying it closes it, and ends a Read that is blocked on another thread. Serialize does nothing.
#pragma once

#include <network/channel_buffer.h>
#include <network/stream_socket.h>

namespace Network
{

inline constexpr uint64_t MaxOpenDataSize = 252;
inline constexpr uint64_t MaxChannelWriteSize = 0xFFFFFFFB;

class SessionImpl;

/// Any thread may call any operation.
class Session
{
public:
  class OnEmptyCallback
  {
  public:
    virtual ~OnEmptyCallback() = default;

    /// The last channel was closed, by either side, or the session stopped. Runs on the thread that found out, which
    /// may be inside a destructor, so it must not throw.
    virtual void OnEmpty() = 0;
  };

  class OpenListener
  {
  public:
    virtual ~OpenListener() = default;

    /// The peer opened a channel with this data. A `channel` that the listener does not take is closed.
    virtual void OnChannelOpened(Session* session, std::unique_ptr<StreamSocket>& channel, const void* data,
                                 uint64_t size) = 0;
  };

  virtual ~Session() = default;

  /// Opens a channel and hands `data`, at most MaxOpenDataSize bytes, to the peer's open listener. Returns null when
  /// there is more, when the request cannot be sent, and when the session stops before the peer accepted a channel
  /// that is waited for.
  virtual std::unique_ptr<StreamSocket> OpenChannel(const void* data, uint64_t size, bool waitForOpen) = 0;

  /// Callbacks are not owned. They run in the order of their adding, under a lock that these two operations take as
  /// well. So a callback that was removed is not running on another thread, and neither operation may be called while
  /// holding a lock that OnEmpty takes. OnEmpty itself may call both.
  virtual void AddOnEmptyCallback(OnEmptyCallback* callback) = 0;
  virtual void RemoveOnEmptyCallback(OnEmptyCallback* callback) = 0;

  /// Interrupts the stream, which ends the session without telling the peer.
  virtual void InterruptRead() = 0;
  /// Tells the peer, ends every channel and waits for the session's threads. A peer that does not read what is still
  /// on its way is given five seconds. Returns at once when the session is stopped already.
  virtual void Stop() = 0;
  /// Sends a frame that the peer ignores, unless another one is just being sent. False when that fails.
  virtual bool SendNop() = 0;

  virtual SessionImpl* GetImpl() = 0;
};

class SessionListener
{
public:
  /// Called from CreateSession. A listener that keeps `reference` is itself released when the session stops.
  virtual void OnSessionStarted(Session* session, std::shared_ptr<Session> reference, uint32_t tag) = 0;
  /// Called once, on the thread that stops the session or finds it ended.
  virtual void OnSessionStopped(Session* session) = 0;
  virtual ~SessionListener() = default;
};

struct TaggedSessionListener
{
  std::shared_ptr<SessionListener> Listener; ///< May be empty.
  uint32_t Tag = 0;
};

/// Starts a session on a stream whose InterruptRead works. Without an `openListener` every channel that the peer opens
/// is closed again; the listener is not owned, so stop the session before destroying it. Throws NET_OUT_OF_MEMORY when
/// a thread cannot be started.
std::shared_ptr<Session> CreateSession(std::unique_ptr<StreamSocket> stream, Session::OpenListener* openListener,
                                       const TaggedSessionListener& sessionListener,
                                       std::unique_ptr<ChannelBufferAllocator> allocator);

} // namespace Network
