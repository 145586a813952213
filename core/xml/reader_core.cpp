#include "reader_core.h"

#include "binary_format.h"

#include <common/text.h>

namespace Xml
{

bool xml_reader_core::Run()
{
  Sink.StartDocument();
  ReadElement();
  Sink.EndDocument();
  return !Failed();
}

bool xml_reader_core::BeginElement(const std::string& name)
{
  if (Depth == MAX_XML_DEPTH)
    Fail();
  if (Failed())
    return false;
  ++Depth;
  Sink.BeginTag(name);
  return true;
}

bool xml_reader_core::EndElement()
{
  --Depth;
  Sink.EndTag();
  return !Failed();
}

void xml_reader_core::ReadAttribute(const std::string& name, uint32_t size)
{
  const std::string value = ReadBytes(size);
  if (!Failed())
    Sink.Attribute(name, Common::ToUtf16(value));
}

void xml_reader_core::ReadText(uint32_t size)
{
  const std::string text = ReadBytes(size);
  if (!Failed())
    Sink.Text(Common::ToUtf16(text));
}

void xml_reader_core::ReadRawText(uint32_t size)
{
  const std::string bytes = ReadBytes(size);
  if (!Failed())
    Sink.RawText(bytes);
}

uint8_t xml_reader_core::ReadByte()
{
  uint8_t byte = 0;
  if (!Failed())
  {
    Read(File, &byte, sizeof byte);
    BytesRead += sizeof byte;
  }
  return byte;
}

uint32_t xml_reader_core::ReadVarint()
{
  uint32_t value = 0;
  for (uint32_t shift = 0; shift < 32; shift += VarintGroupBits)
  {
    const uint32_t byte = ReadByte();
    value |= (byte & ~VarintContinues) << shift;
    if (!(byte & VarintContinues))
      return Failed() ? 0 : value;
  }
  Fail();
  return 0;
}

const std::string& xml_reader_core::ReadName(uint32_t index, size_t nodeCost)
{
  const auto [entry, isNew] = Names.try_emplace(index);
  if (isNew)
    entry->second = ReadBytes(ReadVarint());
  TreeBytes += nodeCost + entry->second.size();
  if (TreeBytes > XML_TREE_ALLOWANCE && TreeBytes > MAX_XML_TREE_AMPLIFICATION * BytesRead)
    Fail();
  return entry->second;
}

std::string xml_reader_core::ReadBytes(uint32_t size)
{
  // A size is only a claim, so memory is taken a step at a time, as the bytes turn up.
  constexpr size_t step = 4096;
  std::string bytes;
  for (size_t held = 0; held < size && !Failed();)
  {
    bytes.resize(std::min<size_t>(held + step, size));
    uint64_t done = 0;
    File.Read(bytes.data() + held, bytes.size() - held, done);
    // A short read is not yet the end. Once it is, the exact read records that on the file.
    if (done == 0)
      bytes[held++] = static_cast<char>(ReadByte());
    held += done;
    BytesRead += done;
  }
  return bytes;
}

} // namespace Xml
