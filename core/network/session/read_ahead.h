// Reads from a session's stream: exact ones that fetch a short frame, header and payload, with one receive, and
// partial ones that hand on each piece of a long frame as it comes.
#pragma once

#include "../partial_reader.h"

#include <network/stream_socket.h>

#include <algorithm>

namespace Network
{

class ReadAhead
{
public:
  /// The stream outlives every read.
  explicit ReadAhead(StreamSocket& stream)
    : Stream(stream), Partial(dynamic_cast<PartialReader*>(&stream)),
      MayAskForMore(!Partial || Partial->ReturnsWhatHasCome())
  {}

  /// Returns less than `size` only when the stream has ended, failed or was interrupted.
  uint64_t Read(uint8_t* data, uint64_t size)
  {
    uint64_t total = 0;
    while (total < size)
    {
      const uint64_t count = ReadSome(data + total, size - total);
      if (count == 0)
        break;
      total += count;
    }
    return total;
  }

  /// Between 1 and `size` bytes, as many as have come, or 0 when the stream has ended, failed or was interrupted.
  uint64_t ReadSome(uint8_t* data, uint64_t size)
  {
    if (!Unread.empty())
      return Take(data, size);
    if (size >= sizeof Buffer || !MayAskForMore)
      return Receive(data, size);
    Unread = {Buffer, Receive(Buffer, sizeof Buffer)};
    return Take(data, size);
  }

private:
  uint64_t Receive(uint8_t* data, uint64_t size)
  {
    return Partial ? Partial->ReadArrived(data, size) : Stream.Read(data, size, nullptr, 0, true);
  }

  uint64_t Take(uint8_t* data, uint64_t size)
  {
    const uint64_t count = std::min(size, Unread.size());
    std::copy_n(Unread.data(), count, data);
    Unread = Unread.subspan(count);
    return count;
  }

  StreamSocket& Stream;
  PartialReader* const Partial;
  const bool MayAskForMore;
  uint8_t Buffer[4096];
  Common::ByteView Unread;
};

} // namespace Network
