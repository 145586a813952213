// The sending half of a session.
//
// A receive thread must never wait for room on the stream. If it did so on both sides at once, neither would read
// again. So it only posts its frames, and they are written by the next user who sends, or else by the send thread.
#pragma once

#include "frame.h"

#include <network/stream_socket.h>

#include <common/condition.h>
#include <common/thread.h>

namespace Network
{

/// Frames go out whole and in the order of the calls. After a failed write none does, since the peer would take it for
/// the rest of the broken one. Any thread may call any operation.
class FrameSender
{
public:
  /// Starts the send thread.
  explicit FrameSender(std::weak_ptr<StreamSocket> stream);
  ~FrameSender();

  /// Returns once the frame is written, or cannot be.
  bool Send(const Frame& frame);
  /// Returns true without sending when another frame is being written.
  bool SendUnlessBusy(const Frame& frame);
  /// Takes a copy of the frame and returns at once.
  bool Post(const Frame& frame);
  /// Returns once all that was posted is written, or cannot be.
  bool Flush();

  /// Refuses frames from now on. The first call decides whether PACKET_STOP follows the last one.
  void Close(bool sendStop);
  /// After Close, waits until all is sent. Interrupts the stream when the peer does not let that happen in time.
  void Finish();

private:
  void SendLoop();
  bool AwaitPosts();
  bool Write(Common::ByteView first, Common::ByteView second = {}, Common::ByteView third = {});
  void Linger();
  void GiveUp();

  const std::weak_ptr<StreamSocket> Stream;
  Common::Mutex SendLock; ///< Held while writing. Taken before OutboxLock.
  std::atomic<bool> Broken = false;

  Common::Mutex OutboxLock;
  Common::Condition OutboxChanged;
  Common::ByteWriter Outbox;
  std::atomic<bool> Closed = false;
  bool SendsStop = false;

  const std::unique_ptr<Common::Thread> SendThread;
};

} // namespace Network
