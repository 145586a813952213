#include "netlink_socket.h"

#include "kernel_records.h"

#include <network/interfaces.h>

#include <linux/rtnetlink.h>
#include <unistd.h>

namespace Network
{
namespace
{

/// The kernel sizes the blocks of a dump by the buffer that it was last offered, up to this much, and silently leaves
/// out a link that does not fit one.
constexpr size_t DumpBlockSize = 32 * 1024;

/// Without a descriptor on failure.
Common::Descriptor OpenRoutingSocket(uint32_t groups)
{
  const union
  {
    sockaddr_nl Netlink;
    sockaddr Any;
  } address{{AF_NETLINK, 0, 0, groups}};

  Common::Descriptor handle(CreateSocketHandle(AF_NETLINK, SOCK_DGRAM, NETLINK_ROUTE));
  if (handle && bind(handle.Get(), &address.Any, sizeof address.Netlink) != 0)
    handle.Reset();
  return handle;
}

/// Like recv, but first makes room for all of the next block.
ssize_t ReceiveWhole(int descriptor, Common::Bytes& buffer)
{
  const ssize_t size = TEMP_FAILURE_RETRY(recv(descriptor, buffer.data(), buffer.size(), MSG_PEEK | MSG_TRUNC));
  if (size < 0)
    return size;
  buffer.resize(std::max<size_t>(buffer.size(), size));
  return recv(descriptor, buffer.data(), buffer.size(), 0);
}

/// A dump that breaks off says so in its closing message.
bool ReportsError(const NetlinkMessage& message)
{
  return message.Type == NLMSG_ERROR || (message.Type == NLMSG_DONE && ReadAt<int32_t>(message.Body, 0) < 0);
}

} // namespace

std::vector<NetlinkAttribute> NetlinkMessage::Attributes(size_t fixedSize) const
{
  const Common::ByteView chain = Body.subspan(std::min(fixedSize, Body.size()));
  std::vector<NetlinkAttribute> attributes;
  for (const Common::ByteView record : SplitRecords<uint16_t>(chain, sizeof(rtattr), RTA_ALIGNTO))
    attributes.push_back({ReadAt<uint16_t>(record, offsetof(rtattr, rta_type)), record.subspan(sizeof(rtattr))});
  return attributes;
}

NetlinkSocket::NetlinkSocket()
{
  SocketHandle = OpenRoutingSocket(0);
}

bool NetlinkSocket::Query(uint16_t type, uint16_t flags, uint32_t sequence, Common::ByteView body)
{
  constexpr uint32_t port = 0;
  Common::ByteWriter request;
  request.Write<uint32_t>(sizeof(nlmsghdr) + body.size()).Write<uint16_t>(type).Write<uint16_t>(NLM_F_REQUEST | flags);
  request.Write<uint32_t>(sequence).Write<uint32_t>(port).WriteBytes(body);
  return SocketHandle &&
         std::cmp_equal(send(SocketHandle.Get(), request.View().data(), request.Size(), 0), request.Size()) &&
         ReceiveAll();
}

bool NetlinkSocket::ReceiveAll()
{
  Common::Bytes buffer(DumpBlockSize);
  while (true)
  {
    const ssize_t size = ReceiveWhole(SocketHandle.Get(), buffer);
    if (size <= 0)
      return size == 0;

    const Common::ByteView block = Common::AsBytes(buffer.data(), size);
    for (const Common::ByteView record : SplitRecords<uint32_t>(block, sizeof(nlmsghdr), NLMSG_ALIGNTO))
    {
      const NetlinkMessage message{ReadAt<uint16_t>(record, offsetof(nlmsghdr, nlmsg_type)),
                                   record.subspan(sizeof(nlmsghdr))};
      if (ReportsError(message))
        return false;
      if (!OnMessage(message))
        return true;
    }
  }
}

bool AddressListChangeSocket::Open()
{
  if (SocketHandle)
    return false;
  SocketHandle = OpenRoutingSocket(RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR);
  if (SetNonBlocking(*this, true))
    return true;
  Close();
  return false;
}

void AddressListChangeSocket::Drain()
{
  // What does not fit is discarded too.
  if (uint8_t start = 0; SocketHandle)
    recv(SocketHandle.Get(), &start, sizeof start, 0);
}

} // namespace Network
