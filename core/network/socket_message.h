// The arguments of sendmsg and recvmsg.
#pragma once

#include <common/bytes.h>

#include <span>

#include <sys/socket.h>

namespace Network
{

inline iovec MakeVector(const void* data, uint64_t size)
{
  return {const_cast<void*>(data), size};
}

inline msghdr MakeMessage(std::span<iovec> vectors)
{
  msghdr message{};
  message.msg_iov = vectors.data();
  message.msg_iovlen = vectors.size();
  return message;
}

} // namespace Network
