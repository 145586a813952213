// One channel of a session. Its user holds it through a ChannelProxy; the session refers to it weakly.
#pragma once

#include "channel_states.h"
#include "frame.h"

#include <network/session.h>

#include <common/condition.h>
#include <common/event.h>
#include <common/source_unit.h>

#include <list>

namespace Network
{

inline constexpr Common::SourceUnit ChannelUnit{"core/network/channel"};

class Channel
{
public:
  /// The two buffers of a scatter read, as far as they are not filled yet.
  using Room = std::array<std::span<uint8_t>, 2>;

  Channel(ChannelID id, std::shared_ptr<SessionImpl> session) : Owner(std::move(session)), Id(id) {}
  ~Channel();

  ChannelID GetId() const { return Id; }
  /// 0 until the peer's number is known.
  ChannelID GetRemoteId() const { return RemoteId; }
  void SetRemoteId(ChannelID remoteId) { RemoteId = remoteId; }

  // What the peer did. Called on the receive thread, and OnRemoteStop also by whoever stops the session.

  /// Both sides know the channel now. False when it has stopped instead of starting.
  bool Start();
  /// Hands on a block of a frame, first when it is new and then again each time more of it has come: `received` is
  /// how far its payload is filled now. Only the last block before the stream ends may stay less than full.
  void OnData(const std::shared_ptr<ChannelBuffer>& buffer, bool isNew, uint64_t received);
  void OnRemoteShutdown();
  void OnRemoteStop();

  // What the user does.

  /// Returns whether the peer accepted the channel, whatever became of it since.
  bool WaitStarted();
  bool Write(const Pieces& data);
  uint64_t Read(Room room, bool allowPartial);
  bool InterruptRead();
  void Shutdown();
  Socket* GetSocket() const;
  uint32_t QueryTransport() const;
  /// Stops the channel and lets go of the session. A Read or Write may still be under way.
  void PrepareForDestroy();

private:
  using Queue = std::list<std::shared_ptr<ChannelBuffer>>;

  void CompleteStart();
  void ShutdownIfRequested();
  void Stop(bool sendStop);
  void FinishStop(bool sendStop);
  void AwaitOperations();

  bool QueueWhileStarting(const Pieces& data);
  bool FlushQueuedSends();
  uint64_t Fill(Room room, bool allowPartial);
  uint64_t ReadFromQueue(Room& room, bool allowPartial);
  void WakeReader();
  void ClearReceiveQueue();

  std::shared_ptr<SessionImpl> Owner;
  const ChannelID Id;
  std::atomic<ChannelID> RemoteId = 0;
  bool PreparedForDestroy = false;

  StateMachine<ChannelSystemState> SystemState{SYSTEM_STARTING};
  StateMachine<ChannelOperationState> OperationState{OP_NOT_STARTED};
  std::atomic<bool> Accepted = false;
  std::atomic<bool> ShutdownRequested = false;
  std::atomic<bool> ReadInterrupted = false;

  /// A second reader, or writer, waits here for the first. Taken before the other locks.
  Common::Mutex ReaderLock;
  Common::Mutex WriterLock;
  /// Held to enter or leave a starting state, so nobody but Start ever meets SYSTEM_STARTING_SEND_PENDING under it.
  Common::Mutex StartLock;
  Queue SendQueue;
  /// Guards the offsets of the queued buffers as well.
  Common::Mutex ReceiveLock;
  Queue ReceiveQueue;
  Common::Condition ReaderCanGoOn;
  uint64_t ReaderWants = 0; ///< What a waiting reader needs before it can go on, or 0.

  Common::Event StartedEvent{true, false};       ///< The channel has started, or never will.
  Common::Event OperationDoneEvent{true, false}; ///< The last operation that a stop waits for is over.
  Common::Event StoppedEvent{true, false};
};

} // namespace Network
