// The datagrams of discovery, apart from any socket. See docs/formats.md.
#pragma once

#include "computer.h"

#include <common/bytes.h>

#include <optional>

namespace Network
{

inline auto MakeBrowseRequest(uint16_t serviceId)
{
  constexpr uint32_t signature = 0x0002E537;
  return Common::Pack(signature, serviceId);
}

struct BrowseReply
{
  /// Nothing for a malformed datagram. The result points into it.
  static std::optional<BrowseReply> Parse(Common::ByteView datagram);

  /// Whether any entry of the table has this id, even if that is the separator's.
  bool Lists(uint16_t id) const;
  std::map<uint16_t, Component> GetComponents() const;

  uint16_t TcpPort = 0;
  uint16_t Capabilities = 0;
  uint32_t ComputerId = 0;
  String Name;
  Common::ByteView Table;
};

} // namespace Network
