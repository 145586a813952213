// Netlink messages, their attributes and ancillary messages are all chained alike: each record begins with its own
// length, header included, and is padded to an alignment.
#pragma once

#include <common/bytes.h>

#include <cstring>
#include <optional>

namespace Network
{

/// The records, each with its header and without padding, up to the first whose length is impossible.
template <typename Length>
std::vector<Common::ByteView> SplitRecords(Common::ByteView chain, size_t headerSize, size_t alignment)
{
  std::vector<Common::ByteView> records;
  while (true)
  {
    const size_t length = Common::ByteReader(chain).Read<Length>();
    if (length < headerSize || length > chain.size())
      return records;
    records.push_back(chain.first(length));
    const size_t padded = (length + alignment - 1) / alignment * alignment;
    chain = chain.subspan(std::min(padded, chain.size()));
  }
}

/// The number at `offset`, or 0 when the record is too short for it.
template <Common::WireNumber T>
T ReadAt(Common::ByteView record, size_t offset)
{
  Common::ByteReader reader(record);
  reader.ReadBytes(offset);
  return reader.Read<T>();
}

/// The system structure that `bytes` hold, unless their number is wrong.
template <typename T>
std::optional<T> ReadStructure(Common::ByteView bytes)
{
  T value;
  if (bytes.size() != sizeof value)
    return std::nullopt;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

} // namespace Network
