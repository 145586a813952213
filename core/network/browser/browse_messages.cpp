/*
 * Turns a discovery datagram into a BrowseReply and reads its table of entries on demand. Parse
 * takes the fixed fields from the header, then follows two offset and count pairs to the name and
 * the table. Lists and GetComponents walk the table that Parse kept, which is still a view of the
 * datagram, so the datagram must outlive their use.
 */
#include "browse_messages.h"

namespace Network
{
namespace
{

/// By version.
constexpr size_t HeaderSizes[] = {20, 24};
constexpr size_t EntrySize = 6;
constexpr uint16_t GroupSeparator = 0xFFFF;

/// Reads an offset and a count from the header, and gives the items that they point at.
std::optional<Common::ByteView> ReadSection(Common::ByteReader& header, Common::ByteView datagram, size_t headerSize,
                                            size_t itemSize)
{
  const auto offset = header.Read<uint16_t>();
  const auto count = header.Read<uint16_t>();
  Common::ByteReader reader(datagram);
  reader.ReadBytes(offset);
  // Offsets count from the start of the datagram, hence the second reader. For entries of 6 bytes,
  // offset 24 and count 3 give bytes 24 to 41.
  const Common::ByteView items = reader.ReadBytes(count * itemSize);
  // An offset that points into the header is refused even when the count is 0.
  if (offset < headerSize || reader.Failed())
    return std::nullopt;
  return items;
}

} // namespace

std::optional<BrowseReply> BrowseReply::Parse(Common::ByteView datagram)
{
  Common::ByteReader header(datagram);
  header.Read<uint16_t>();
  const auto version = header.Read<uint16_t>();
  // The version indexes HeaderSizes, so only 0 and 1 may pass.
  if (version >= std::size(HeaderSizes))
    return std::nullopt;

  BrowseReply reply;
  reply.TcpPort = header.Read<uint16_t>();
  reply.Capabilities = header.Read<uint16_t>();
  reply.ComputerId = header.Read<uint32_t>();
  const auto name = ReadSection(header, datagram, HeaderSizes[version], sizeof(char16_t));
  const auto table = ReadSection(header, datagram, HeaderSizes[version], EntrySize);
  if (header.Failed() || !name || !table)
    return std::nullopt;
  reply.Name = Common::ByteReader(*name).ReadUtf16(name->size() / sizeof(char16_t));
  // A directory entry's name ends at its first NUL, so such a name would stand for another computer.
  if (reply.Name.find(u'\0') != String::npos)
    return std::nullopt;
  reply.Table = *table;
  return reply;
}

bool BrowseReply::Lists(uint16_t id) const
{
  for (Common::ByteReader entries(Table); entries.Remaining() > 0;)
  {
    // The whole entry is taken, though only its id is compared, so that the next round starts at
    // an entry. Parse made the table a multiple of EntrySize long, so none is cut short.
    if (Common::ByteReader(entries.ReadBytes(EntrySize)).Read<uint16_t>() == id)
      return true;
  }
  return false;
}

std::map<uint16_t, Component> BrowseReply::GetComponents() const
{
  std::map<uint16_t, Component> components;
  uint16_t group = 0;
  for (Common::ByteReader entries(Table); entries.Remaining() > 0;)
  {
    const auto id = entries.Read<uint16_t>();
    const auto lowest = entries.Read<uint16_t>();
    const auto highest = entries.Read<uint16_t>();
    // A separator yields no component, but moves those after it to the next group: ids 5, 0xFFFF,
    // 7 put 5 in group 0 and 7 in group 1. When an id comes twice, the later entry wins.
    if (id == GroupSeparator)
      ++group;
    else
      components[id] = {lowest, highest, group};
  }
  return components;
}

} // namespace Network
