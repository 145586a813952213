// The receive thread of a session: it reads the peer's frames and hands them to the channels.
#include "session_impl.h"
#include "session_thread.h"

namespace Network
{
namespace
{

constexpr size_t MaxControlSize = sizeof(ChannelID) + MaxOpenDataSize;

/// A longer frame is received in several blocks, so a peer gets memory for the bytes it sends and not for those it
/// announces.
constexpr uint64_t MaxBlockData = 1 << 20;

/// The payload of PACKET_SHUTDOWN and PACKET_CLOSE. 0, after an assertion, when it is malformed.
ChannelID ParseSoleId(Common::ByteView payload)
{
  if (!SessionUnit.Assert(payload.size() == sizeof(ChannelID), "size == sizeof(ChannelID)"))
    return 0;
  const auto id = Common::ByteReader(payload).Read<ChannelID>();
  SessionUnit.Assert(id != 0, "id");
  return id;
}

} // namespace

uint32_t SessionImpl::ReceiveRoutine(void* session)
{
  const auto self = static_cast<SessionImpl*>(session)->shared_from_this();
  self->Receiver = std::this_thread::get_id();
  RunAndTraceFailure([&] { self->ReceiveLoop(); }, SessionUnit.Here("ReceiveLoop"));
  self->Close();
  // The system gives a thread's identifier to later ones.
  self->Receiver = std::thread::id();
  return 0;
}

void SessionImpl::ReceiveLoop()
{
  while (ReceivePacket())
    continue;
}

uint64_t SessionImpl::Read(uint8_t* data, uint64_t size)
{
  if (!SessionUnit.Assert(size != 0, "data && size") || !Receiving)
    return 0;
  return Input.Read(data, size);
}

uint64_t SessionImpl::ReadSome(uint8_t* data, uint64_t size)
{
  return Receiving ? Input.ReadSome(data, size) : 0;
}

bool SessionImpl::ReceivePacket()
{
  uint8_t headerBytes[FrameHeaderSize];
  if (Read(headerBytes, sizeof headerBytes) != sizeof headerBytes)
    return false;
  Common::ByteReader header(headerBytes);
  const auto type = header.Read<SessionPacketType>();
  const auto length = header.Read<uint32_t>();

  if (type == PACKET_STOP)
    return false;
  if (type == PACKET_DATA)
    return ReceiveData(length);

  uint8_t buffer[MaxControlSize];
  if (!SessionUnit.Assert(length <= sizeof buffer, "header.Length <= sizeof(buffer)"))
    return false;
  const uint64_t count = Read(buffer, length);
  return count != 0 && count == length && Dispatch(type, {buffer, length});
}

bool SessionImpl::ReceiveData(uint32_t length)
{
  constexpr uint64_t prefixSize = ChannelBuffer::PREFIX_SIZE;
  if (!SessionUnit.Assert(length >= prefixSize, "size >= ChannelBuffer::PREFIX_SIZE"))
    return false;

  std::optional<ChannelID> sender;
  bool dropped = false;
  uint64_t remaining = length - prefixSize;
  do
  {
    const uint64_t dataSize = std::min(remaining, MaxBlockData);
    const auto buffer = AllocateBuffer(prefixSize + dataSize);
    uint8_t* const payload = buffer->Payload();

    // The prefix is on the wire only before the first block.
    uint64_t filled = sender ? prefixSize : 0;
    if (sender)
      std::copy_n(Common::Pack(*sender).data(), prefixSize, payload);
    // Each piece goes to the reader as it comes, so that it need not wait for the rest of a large frame.
    for (bool isNew = true; filled != buffer->Size;)
    {
      const uint64_t count = ReadSome(payload + filled, buffer->Size - filled);
      if (count == 0)
        return false;
      filled += count;
      if (filled <= prefixSize)
        continue;
      sender = Common::ByteReader({payload, prefixSize}).Read<ChannelID>();
      const auto channel = dropped ? nullptr : Channels.FindRemote(*sender);
      dropped = !channel;
      if (channel)
        channel->OnData(buffer, std::exchange(isNew, false), filled);
    }
    remaining -= dataSize;
  } while (remaining != 0);
  return true;
}

bool SessionImpl::Dispatch(SessionPacketType type, Common::ByteView payload)
{
  switch (type)
  {
  case PACKET_OPEN:
    return OnOpenRequest(payload);
  case PACKET_OPEN_REPLY:
    return OnOpenReply(payload);
  case PACKET_SHUTDOWN:
    return OnRemoteShutdown(payload);
  case PACKET_CLOSE:
    return OnRemoteClose(payload);
  case PACKET_NOP:
    return true;
  default:
    SessionUnit.AssertionFailed("Invalid packet type.");
    return false;
  }
}

bool SessionImpl::OnOpenRequest(Common::ByteView payload)
{
  Common::ByteReader reader(payload);
  const auto remoteId = reader.Read<ChannelID>();
  if (!SessionUnit.Assert(!reader.Failed(), "size >= sizeof(ChannelID)") || !SessionUnit.Assert(remoteId != 0, "id") ||
      !SessionUnit.Assert(!Channels.FindRemote(remoteId), "Channels ID logic broken"))
    return false;

  const auto reference = Self.lock();
  auto proxy = reference ? Channels.Add(reference) : nullptr;
  if (!proxy)
    return true;

  // Of these steps only a stop of the session, or a broken stream, lets one fail.
  const auto channel = proxy->GetChannel();
  const auto replyData = Common::Pack(remoteId);
  if (Channels.Bind(*channel, remoteId) && channel->Start() &&
      SendPacket({PACKET_OPEN_REPLY, channel->GetId(), {{replyData}}}) && Opener)
  {
    std::unique_ptr<StreamSocket> stream = std::move(proxy);
    const Common::ByteView data = reader.ReadRest();
    Opener->OnChannelOpened(this, stream, data.data(), data.size());
  }
  return true;
}

bool SessionImpl::OnOpenReply(Common::ByteView payload)
{
  Common::ByteReader reader(payload);
  const auto remoteId = reader.Read<ChannelID>();
  const auto id = reader.Read<ChannelID>();
  if (!SessionUnit.Assert(payload.size() == 2 * sizeof(ChannelID), "size == 2 * sizeof(ChannelID)") ||
      !SessionUnit.Assert(id != 0 && remoteId != 0, "id && remoteId"))
    return false;

  const auto channel = Channels.FindLocal(id);
  if (!channel)
    return true;
  if (!Channels.Bind(*channel, remoteId))
    return false;
  if (!channel->Start())
    RemoveChannel(*channel);
  return true;
}

bool SessionImpl::OnRemoteShutdown(Common::ByteView payload)
{
  const ChannelID remoteId = ParseSoleId(payload);
  if (const auto channel = Channels.FindRemote(remoteId))
    channel->OnRemoteShutdown();
  return remoteId != 0;
}

bool SessionImpl::OnRemoteClose(Common::ByteView payload)
{
  const ChannelID remoteId = ParseSoleId(payload);
  if (const auto channel = Channels.FindRemote(remoteId); channel && Channels.Remove(*channel))
  {
    channel->OnRemoteStop();
    NotifyIfEmpty();
  }
  return remoteId != 0;
}

} // namespace Network
