// Questions to the kernel's routing netlink.
#pragma once

#include <network/socket.h>

#include <common/types.h>

namespace Network
{

struct NetlinkAttribute
{
  uint16_t Type;
  Common::ByteView Value;
};

struct NetlinkMessage
{
  uint16_t Type;
  Common::ByteView Body; ///< What follows the netlink header.

  /// The attributes behind the body's fixed part.
  std::vector<NetlinkAttribute> Attributes(size_t fixedSize) const;
};

/// A blocking socket that joins no group. Where it cannot be made, every query fails.
class NetlinkSocket : public Socket
{
public:
  NetlinkSocket();

  void OnEvent() override {}

  /// Sends a request, with NLM_F_REQUEST added to `flags`, and passes the answers to OnMessage.
  bool Query(uint16_t type, uint16_t flags, uint32_t sequence, Common::ByteView body);

private:
  /// Returns whether more messages are to come.
  virtual bool OnMessage(const NetlinkMessage& message) = 0;

  /// False when receiving fails, or the kernel reports an error.
  bool ReceiveAll();
};

} // namespace Network
