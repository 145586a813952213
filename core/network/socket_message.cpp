#include "socket_message.h"

#include "kernel_records.h"

namespace Network
{

Common::Bytes EncodeAncillary(const AncillaryMessage& message)
{
  Common::ByteWriter writer;
  writer.Write<size_t>(CMSG_LEN(message.Data.size())).Write<int>(message.Level).Write<int>(message.Type);
  Common::Bytes encoded = writer.WriteBytes(message.Data).Take();
  encoded.resize(CMSG_SPACE(message.Data.size()));
  return encoded;
}

std::vector<AncillaryMessage> DecodeAncillary(const msghdr& received)
{
  const Common::ByteView chain = Common::AsBytes(received.msg_control, received.msg_controllen);
  std::vector<AncillaryMessage> messages;
  for (const Common::ByteView record : SplitRecords<size_t>(chain, sizeof(cmsghdr), alignof(cmsghdr)))
  {
    messages.push_back({ReadAt<int>(record, offsetof(cmsghdr, cmsg_level)),
                        ReadAt<int>(record, offsetof(cmsghdr, cmsg_type)), record.subspan(sizeof(cmsghdr))});
  }
  return messages;
}

} // namespace Network
