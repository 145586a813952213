// What travels on a session's stream. See docs/formats.md.
#pragma once

#include <common/bytes.h>

namespace Network
{

/// Each side numbers the channels on its own, from 1, and puts its own number into the frames that it sends.
using ChannelID = uint32_t;

/// Never handed out.
inline constexpr ChannelID MaxChannelID = 0xFFFFFFFF;

enum SessionPacketType : uint16_t
{
  PACKET_STOP = 1,
  PACKET_OPEN = 2,
  PACKET_OPEN_REPLY = 3,
  PACKET_SHUTDOWN = 4,
  PACKET_CLOSE = 5,
  PACKET_DATA = 6,
  PACKET_NOP = 7,
};

inline constexpr size_t FrameHeaderSize = sizeof(SessionPacketType) + sizeof(uint32_t);

/// The buffers of one gather write.
struct Pieces
{
  Common::ByteView Each[3] = {};

  uint64_t Size() const { return Each[0].size() + Each[1].size() + Each[2].size(); }
};

/// Any outgoing frame but PACKET_STOP, which alone has no number.
struct Frame
{
  SessionPacketType Type;
  ChannelID Id;
  Pieces Data = {};

  /// All that comes before the data.
  auto Head() const { return Common::Pack(Type, static_cast<uint32_t>(sizeof Id + Data.Size()), Id); }
};

} // namespace Network
