// The data of a channel, in both directions.
#include "channel.h"
#include "session_impl.h"

#include <common/owned.h>

namespace Network
{
namespace
{

bool FitsOneFrame(const Pieces& data)
{
  // Each on its own first, so that their sum cannot wrap around.
  const auto fits = [](Common::ByteView piece) { return piece.size() <= MaxChannelWriteSize; };
  return std::all_of(std::begin(data.Each), std::end(data.Each), fits) && data.Size() <= MaxChannelWriteSize;
}

bool IsFull(const Channel::Room& room)
{
  return room[0].empty() && room[1].empty();
}

} // namespace

bool Channel::Write(const Pieces& data)
{
  const Common::ScopedLock lock(WriterLock);
  if (ShutdownRequested || !FitsOneFrame(data))
    return false;
  if (QueueWhileStarting(data))
    return true;
  if (!IsSending(SystemState.GetState()) ||
      !OperationState.Take({{OP_IDLE, OP_WRITING}, {OP_READING, OP_READING_WRITING}}))
    return false;

  const Common::ScopeExit done([&] {
    const auto state = OperationState.Take({{OP_WRITING, OP_IDLE},
                                            {OP_READING_WRITING, OP_READING},
                                            {OP_READING_WRITING_STOPPING, OP_READING_STOPPING},
                                            {OP_WRITING_STOPPING, OP_WRITE_DONE_STOPPING}});
    if (state == OP_WRITE_DONE_STOPPING)
      OperationDoneEvent.Set();
  });
  return Owner->SendPacket({PACKET_DATA, Id, data});
}

/// Returns whether it took the data.
bool Channel::QueueWhileStarting(const Pieces& data)
{
  const Common::ScopedLock lock(StartLock);
  if (!SystemState.Take(
        {{SYSTEM_STARTING, SYSTEM_STARTING_NOT_EMPTY}, {SYSTEM_STARTING_NOT_EMPTY, SYSTEM_STARTING_NOT_EMPTY}}))
    return false;
  if (data.Size() == 0)
    return true;

  auto buffer = Owner->AllocateBuffer(data.Size());
  uint8_t* next = buffer->Payload();
  for (const Common::ByteView piece : data.Each)
    next = std::copy(piece.begin(), piece.end(), next);
  SendQueue.push_back(std::move(buffer));
  return true;
}

bool Channel::FlushQueuedSends()
{
  bool sent = true;
  for (; !SendQueue.empty(); SendQueue.pop_front())
  {
    ChannelBuffer& buffer = *SendQueue.front();
    sent = sent && Owner->SendPacket({PACKET_DATA, Id, {{Common::AsBytes(buffer.Payload(), buffer.Size)}}});
  }
  return sent;
}

uint64_t Channel::Read(Room room, bool allowPartial)
{
  if (IsFull(room))
    return 0;

  const Common::ScopedLock lock(ReaderLock);
  if (!WaitStarted() || IsStoppingOrStopped(SystemState.GetState()) ||
      !OperationState.Take({{OP_IDLE, OP_READING}, {OP_WRITING, OP_READING_WRITING}}))
    return 0;

  const uint64_t total = Fill(room, allowPartial);
  const auto state = OperationState.Take({{OP_READING, OP_IDLE},
                                          {OP_READING_WRITING, OP_WRITING},
                                          {OP_READING_WRITING_STOPPING, OP_WRITING_STOPPING},
                                          {OP_READING_STOPPING, OP_READ_DONE_STOPPING}});
  if (state == OP_READ_DONE_STOPPING)
    OperationDoneEvent.Set();
  return total;
}

uint64_t Channel::Fill(Room room, bool allowPartial)
{
  uint64_t total = 0;
  while (true)
  {
    const uint64_t count = ReadFromQueue(room, allowPartial);
    total += count;
    if (count == 0 || allowPartial || IsFull(room))
      return total;
  }
}

/// Waits for data, and copies from the oldest buffer alone. Returns 0 at the end, or when it is interrupted.
uint64_t Channel::ReadFromQueue(Room& room, bool allowPartial)
{
  const Common::ScopedLock lock(ReceiveLock);
  ReaderWants = allowPartial ? 1 : room[0].size() + room[1].size();
  const Common::ScopeExit satisfied([&] { ReaderWants = 0; });
  // The oldest buffer may be used up while the rest of its frame is still on the way.
  const auto hasData = [&] {
    return !ReceiveQueue.empty() &&
           ReceiveQueue.front()->WriteOffset > std::max(ReceiveQueue.front()->ReadOffset, ChannelBuffer::PREFIX_SIZE);
  };
  ReaderCanGoOn.Wait(ReceiveLock, Common::INFINITE, [&] {
    return hasData() || ReadInterrupted.exchange(false) || !IsReceiving(SystemState.GetState());
  });
  if (!hasData())
    return 0;

  ChannelBuffer& buffer = *ReceiveQueue.front();
  buffer.ReadOffset = std::max(buffer.ReadOffset, ChannelBuffer::PREFIX_SIZE);
  if (!ChannelUnit.Assert(buffer.WriteOffset >= buffer.ReadOffset, "buffer->WriteOffset >= buffer->ReadOffset"))
    return 0;

  uint64_t copied = 0;
  for (std::span<uint8_t>& target : room)
  {
    const uint64_t count = std::min(target.size(), buffer.WriteOffset - buffer.ReadOffset);
    std::copy_n(buffer.Payload() + buffer.ReadOffset, count, target.data());
    target = target.subspan(count);
    buffer.ReadOffset += count;
    copied += count;
  }
  if (buffer.ReadOffset == buffer.Size)
    ReceiveQueue.pop_front();
  return copied;
}

bool Channel::InterruptRead()
{
  if (OperationState.GetState() != OP_READING)
    return false;
  ReadInterrupted = true;
  WakeReader();
  return true;
}

void Channel::OnData(const std::shared_ptr<ChannelBuffer>& buffer, bool isNew, uint64_t received)
{
  bool wake = false;
  {
    // Asked under the lock, so that nothing joins the queue after a reader or a stop has seen the end.
    const Common::ScopedLock lock(ReceiveLock);
    if (!IsReceiving(SystemState.GetState()))
      return;
    if (isNew)
      ReceiveQueue.push_back(buffer);
    // The bytes below it were written outside the lock, and are the reader's from here on.
    buffer->WriteOffset = received;
    // A reader waits only on the block that is being filled, and one that must fill its room has no use for less
    // than it needs, unless the block is complete.
    wake =
      received == buffer->Size || received - std::max(buffer->ReadOffset, ChannelBuffer::PREFIX_SIZE) >= ReaderWants;
  }
  // Outside the lock, or the reader would wake up only to wait for it.
  if (wake)
    ReaderCanGoOn.NotifyOne();
}

void Channel::WakeReader()
{
  // With the lock, a reader has either yet to look or is waiting already.
  const Common::ScopedLock lock(ReceiveLock);
  ReaderCanGoOn.NotifyOne();
}

void Channel::ClearReceiveQueue()
{
  const Common::ScopedLock lock(ReceiveLock);
  ReceiveQueue.clear();
}

} // namespace Network
