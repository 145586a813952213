// The life cycle of a channel.
#include "channel.h"

#include "session_impl.h"

namespace Network
{

Channel::~Channel()
{
  ChannelUnit.Assert(PreparedForDestroy, "Object is not ready for destroy.");
}

// Queued writes go out under StartLock, so a Write arriving meanwhile waits in QueueWhileStarting
// and cannot overtake them. With none queued, the state goes straight to SYSTEM_STARTED.
bool Channel::Start()
{
  bool sent = false;
  {
    const Common::ScopedLock lock(StartLock);
    const auto state = SystemState.Take({{SYSTEM_STARTING, SYSTEM_STARTED},
                                         {SYSTEM_STARTING_NOT_EMPTY, SYSTEM_STARTING_SEND_PENDING},
                                         {SYSTEM_STOPPING_NOT_EMPTY, SYSTEM_STOPPING_SEND_PENDING}});
    if (!state)
      return false;

    sent = FlushQueuedSends();
    if (sent && state != SYSTEM_STOPPING_SEND_PENDING)
    {
      CompleteStart();
      return true;
    }
    // Takes effect only when a send failed during a start. After a user's Stop the state is
    // SYSTEM_STOPPING_SEND_PENDING, which FinishStop accepts as well.
    SystemState.Take({{SYSTEM_STARTING_SEND_PENDING, SYSTEM_STOPPING}});
  }
  FinishStop(sent);
  return false;
}

void Channel::CompleteStart()
{
  SystemState.Take({{SYSTEM_STARTING_SEND_PENDING, SYSTEM_STARTED}});
  // Must precede StartedEvent: a reader released too early would find OP_NOT_STARTED and return 0
  // as if the stream had ended.
  OperationState.Take({{OP_NOT_STARTED, OP_IDLE}});
  ShutdownIfRequested();
  Accepted = true;
  StartedEvent.Set();
}

bool Channel::WaitStarted()
{
  StartedEvent.Wait();
  return Accepted;
}

void Channel::Shutdown()
{
  // Either this thread finds the channel started, or the one that starts it finds the request.
  ShutdownRequested = true;
  ShutdownIfRequested();
}

void Channel::ShutdownIfRequested()
{
  // Take lets one caller alone make the transition, so the packet goes out once however often
  // Shutdown is called. During a start nothing matches, and CompleteStart tries again once the
  // queued writes are sent.
  if (ShutdownRequested &&
      SystemState.Take({{SYSTEM_STARTED, SYSTEM_LOCAL_SHUTDOWN}, {SYSTEM_REMOTE_SHUTDOWN, SYSTEM_SHUTDOWN}}))
    Owner->SendPacket({PACKET_SHUTDOWN, Id});
}

void Channel::OnRemoteShutdown()
{
  // The peer can name a channel only after it was started.
  ChannelUnit.Assert(!IsStarting(SystemState.GetState()), "State logic broken");
  // A woken reader still gets what is queued before it sees the end.
  if (SystemState.Take({{SYSTEM_STARTED, SYSTEM_REMOTE_SHUTDOWN}, {SYSTEM_LOCAL_SHUTDOWN, SYSTEM_SHUTDOWN}}))
    WakeReader();
}

void Channel::OnRemoteStop()
{
  const Common::ScopedLock lock(StartLock);
  ChannelUnit.Assert(!IsAnyOf(SystemState.GetState(), {SYSTEM_REMOTE_STOP, SYSTEM_STARTING_SEND_PENDING}),
                     "State logic broken");
  SendQueue.clear();
  OperationState.Take({{OP_NOT_STARTED, OP_IDLE}});
  // From SYSTEM_STOPPING_NOT_EMPTY this completes the stop, as the writes it was held up for are
  // dropped. In SYSTEM_STOPPING nothing matches, and FinishStop completes it.
  const auto state = SystemState.Take({{SYSTEM_STARTING, SYSTEM_REMOTE_STOP},
                                       {SYSTEM_STARTING_NOT_EMPTY, SYSTEM_REMOTE_STOP},
                                       {SYSTEM_STARTED, SYSTEM_REMOTE_STOP},
                                       {SYSTEM_LOCAL_SHUTDOWN, SYSTEM_REMOTE_STOP},
                                       {SYSTEM_REMOTE_SHUTDOWN, SYSTEM_REMOTE_STOP},
                                       {SYSTEM_SHUTDOWN, SYSTEM_REMOTE_STOP},
                                       {SYSTEM_STOPPING_NOT_EMPTY, SYSTEM_STOPPED}});
  StartedEvent.Set();
  WakeReader();
  if (state == SYSTEM_STOPPED)
    StoppedEvent.Set();
}

void Channel::PrepareForDestroy()
{
  Stop(SystemState.GetState() != SYSTEM_REMOTE_STOP);
  Owner.reset();
  PreparedForDestroy = true;
}

// With writes queued before the answer, the stop has to wait until Start has sent them or
// OnRemoteStop has dropped them. From the other states listed, this thread finishes the stop
// itself.
void Channel::Stop(bool sendStop)
{
  std::optional<ChannelSystemState> state;
  {
    const Common::ScopedLock lock(StartLock);
    state = SystemState.Take({{SYSTEM_STARTING, SYSTEM_STOPPING},
                              {SYSTEM_STARTED, SYSTEM_STOPPING},
                              {SYSTEM_LOCAL_SHUTDOWN, SYSTEM_STOPPING},
                              {SYSTEM_REMOTE_SHUTDOWN, SYSTEM_STOPPING},
                              {SYSTEM_SHUTDOWN, SYSTEM_STOPPING},
                              {SYSTEM_REMOTE_STOP, SYSTEM_STOPPING},
                              {SYSTEM_STARTING_NOT_EMPTY, SYSTEM_STOPPING_NOT_EMPTY}});
  }
  if (state == SYSTEM_STOPPING)
    return FinishStop(sendStop);

  StartedEvent.Set();
  // Also reached when Start, after a failed send, is already finishing the stop.
  StoppedEvent.Wait();
  ChannelUnit.Assert(SystemState.GetState() == SYSTEM_STOPPED, "SystemState.GetState() == SYSTEM_STOPPED");
  // The queued writes are only posted so far, and the session may not outlive this channel.
  Owner->FlushPosted();
}

// Operations end first, so that no data of a Write follows PACKET_CLOSE. StoppedEvent comes last,
// because the Stop it releases goes on to let PrepareForDestroy drop Owner.
void Channel::FinishStop(bool sendStop)
{
  AwaitOperations();
  if (sendStop)
  {
    Owner->RemoveChannel(*this);
    Owner->SendPacket({PACKET_CLOSE, Id});
  }
  ClearReceiveQueue();
  StartedEvent.Set();

  const auto stopped =
    SystemState.Take({{SYSTEM_STOPPING, SYSTEM_STOPPED}, {SYSTEM_STOPPING_SEND_PENDING, SYSTEM_STOPPED}});
  ChannelUnit.Assert(stopped.has_value(), "State logic broken");
  StoppedEvent.Set();
}

// The system state must be a stopping one already, or the woken reader would wait again. The last
// operation to leave sets the event: from OP_READING_WRITING_STOPPING, a finished writer leaves
// OP_READING_STOPPING, then the reader leaves OP_READ_DONE_STOPPING and sets it.
void Channel::AwaitOperations()
{
  const auto state = OperationState.Take({{OP_NOT_STARTED, OP_CLOSED},
                                          {OP_IDLE, OP_CLOSED},
                                          {OP_READING, OP_READING_STOPPING},
                                          {OP_WRITING, OP_WRITING_STOPPING},
                                          {OP_READING_WRITING, OP_READING_WRITING_STOPPING}});
  if (state == OP_CLOSED)
    return;

  WakeReader();
  OperationDoneEvent.Wait();
  const auto closed = OperationState.Take({{OP_READ_DONE_STOPPING, OP_CLOSED}, {OP_WRITE_DONE_STOPPING, OP_CLOSED}});
  ChannelUnit.Assert(closed.has_value(), "State logic broken");
}

Socket* Channel::GetSocket() const
{
  return Owner->GetSocket();
}

uint32_t Channel::QueryTransport() const
{
  return Owner->QueryTransport();
}

} // namespace Network
