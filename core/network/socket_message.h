// The arguments of sendmsg and recvmsg.
#pragma once

#include <common/types.h>

#include <sys/socket.h>

namespace Network
{

inline iovec MakeVector(const void* data, uint64_t size)
{
  return {const_cast<void*>(data), size};
}

/// The message points into both arguments.
inline msghdr MakeMessage(std::span<iovec> vectors, std::span<uint8_t> ancillary = {})
{
  return {nullptr, 0, vectors.data(), vectors.size(), ancillary.data(), ancillary.size(), 0};
}

/// What is left of `vectors` after a transfer of `count` bytes. It does not begin with an empty one.
inline std::span<iovec> SkipBytes(std::span<iovec> vectors, size_t count)
{
  for (; !vectors.empty(); vectors = vectors.subspan(1))
  {
    iovec& first = vectors.front();
    if (count < first.iov_len)
    {
      first = {static_cast<uint8_t*>(first.iov_base) + count, first.iov_len - count};
      break;
    }
    count -= first.iov_len;
  }
  return vectors;
}

struct AncillaryMessage
{
  int Level;
  int Type;
  Common::ByteView Data;

  bool Is(int level, int type) const { return Level == level && Type == type; }
};

Common::Bytes EncodeAncillary(const AncillaryMessage& message);

/// The ancillary messages that came with `received`. They point into its buffer.
std::vector<AncillaryMessage> DecodeAncillary(const msghdr& received);

} // namespace Network
