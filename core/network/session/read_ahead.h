// Exact reads from a stream that fetch a short frame, header and payload, with one receive.
#pragma once

#include <network/stream_socket.h>

#include <algorithm>

namespace Network
{

class ReadAhead
{
public:
  /// Returns less than `size` only when the stream has ended, failed or was interrupted.
  uint64_t Read(StreamSocket& stream, uint8_t* data, uint64_t size)
  {
    uint64_t total = Take(data, size);
    while (total < size)
    {
      // A pipe would wait until the whole buffer is filled.
      const uint64_t missing = size - total;
      if (missing >= sizeof Buffer || stream.QueryTransport() == TRANSPORT_PIPE)
        return total + stream.Read(data + total, missing, nullptr, 0, false);

      Unread = {Buffer, stream.Read(Buffer, sizeof Buffer, nullptr, 0, true)};
      if (Unread.empty())
        break;
      total += Take(data + total, missing);
    }
    return total;
  }

private:
  uint64_t Take(uint8_t* data, uint64_t size)
  {
    const uint64_t count = std::min(size, Unread.size());
    std::copy_n(Unread.data(), count, data);
    Unread = Unread.subspan(count);
    return count;
  }

  uint8_t Buffer[4096];
  Common::ByteView Unread;
};

} // namespace Network
