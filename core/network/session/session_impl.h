// A session has two kinds of owner. Users and channels share one count, and the last of them stops the session. The
// object itself is held by that count as a whole and by the receive thread, which so never runs on in freed memory.
#pragma once

#include "channel_table.h"
#include "frame_sender.h"
#include "on_empty_callbacks.h"
#include "read_ahead.h"

namespace Network
{

class SessionImpl final : public Session, public std::enable_shared_from_this<SessionImpl>
{
public:
  SessionImpl(std::unique_ptr<StreamSocket> stream, OpenListener* openListener,
              std::unique_ptr<ChannelBufferAllocator> allocator);

  /// Starts receiving, and returns the first reference for users.
  std::shared_ptr<Session> Initialize(const TaggedSessionListener& listener);

  std::unique_ptr<StreamSocket> OpenChannel(const void* data, uint64_t size, bool waitForOpen) override;
  void AddOnEmptyCallback(OnEmptyCallback* callback) override { Callbacks.Add(callback); }
  void RemoveOnEmptyCallback(OnEmptyCallback* callback) override { Callbacks.Remove(callback); }
  void InterruptRead() override;
  void Stop() override;
  bool SendNop() override;
  SessionImpl* GetImpl() override { return this; }

  // For the channels.

  /// False when the session is stopped or the stream broken. On the receive thread the frame is only posted.
  bool SendPacket(const Frame& frame);
  void FlushPosted();
  void RemoveChannel(const Channel& channel);
  std::shared_ptr<ChannelBuffer> AllocateBuffer(uint64_t size) { return Allocator->Allocate(size); }
  Socket* GetSocket() const;
  uint32_t QueryTransport() const;

private:
  bool OnReceiveThread() const { return Receiver == std::this_thread::get_id(); }
  void OnLastReference();
  bool BeginStop(bool sendStop);
  void DetachListener();
  void StopAllChannels();
  bool MayJoinReceiveThread() const;
  void NotifyIfEmpty();

  // On the receive thread. Those that return false end the session.

  static uint32_t ReceiveRoutine(void* session);
  void ReceiveLoop();
  bool ReceivePacket();
  bool ReceiveData(uint32_t length);
  uint64_t Read(uint8_t* data, uint64_t size);
  uint64_t ReadSome(uint8_t* data, uint64_t size);
  bool Dispatch(SessionPacketType type, Common::ByteView payload);
  bool OnOpenRequest(Common::ByteView payload);
  bool OnOpenReply(Common::ByteView payload);
  bool OnRemoteShutdown(Common::ByteView payload);
  bool OnRemoteClose(Common::ByteView payload);
  void Close();

  std::weak_ptr<SessionImpl> Self; ///< The users' count.
  const std::unique_ptr<ChannelBufferAllocator> Allocator;
  OpenListener* const Opener;
  std::shared_ptr<StreamSocket> OwnedStream; ///< For the receive thread alone, which drops it at its end.
  const std::weak_ptr<StreamSocket> Stream;

  ReadAhead Input;
  ChannelTable Channels;
  OnEmptyCallbacks Callbacks;
  FrameSender Sender;

  Common::Mutex ThreadLock; ///< Whoever stops the session takes it, and so finds the next two in place.
  std::shared_ptr<SessionListener> Listener;
  std::unique_ptr<Common::Thread> ReceiveThread;
  std::atomic<std::thread::id> Receiver;
  std::atomic<bool> Receiving = true;
};

} // namespace Network
