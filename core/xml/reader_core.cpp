#include "reader_core.h"

#include <common/text.h>

#include <cstring>

namespace Xml
{
namespace
{

/// A block of the file, read ahead where the file can seek back over what the document did not need.
constexpr size_t AheadSize = 32768;

raccess_file* SeekableOrNull(i_file& file)
{
  auto* const random = dynamic_cast<raccess_file*>(&file);
  if (!random || file.Bad())
    return nullptr;
  random->Skip(0);
  if (!file.Bad())
    return random;
  // A pipe has no place to return to. The failure was only ours.
  file.ClearError();
  return nullptr;
}

} // namespace

xml_reader_core::xml_reader_core(i_file& file, xml_reader_interface& sink, NameBudget* budget)
  : File(file), Seekable(SeekableOrNull(file)), Sink(sink), Budget(budget)
{
  if (Seekable)
    Ahead = std::make_unique_for_overwrite<char[]>(AheadSize);
}

bool xml_reader_core::Run()
{
  Sink.StartDocument();
  ReadElement();
  Sink.EndDocument();
  GiveBackUnread();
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
  ReadBytes(size);
  if (Failed())
    return;
  Common::Utf8ToUtf16(Wide, Narrow.data(), Narrow.size());
  Sink.Attribute(name, Wide);
}

void xml_reader_core::ReadText(uint32_t size)
{
  ReadBytes(size);
  if (Failed())
    return;
  Common::Utf8ToUtf16(Wide, Narrow.data(), Narrow.size());
  Sink.Text(Wide);
}

void xml_reader_core::ReadRawText(uint32_t size)
{
  ReadBytes(size);
  if (!Failed())
    Sink.RawText(Narrow);
}

uint8_t xml_reader_core::ReadByteSlowly()
{
  char byte = 0;
  if (Failed())
    return 0;
  if (TakeBuffered(&byte, 1) == 0)
    Read(File, &byte, sizeof byte);
  BytesRead += sizeof byte;
  return static_cast<uint8_t>(byte);
}

uint32_t xml_reader_core::ReadVarint()
{
  uint64_t value = 0;
  for (uint32_t shift = 0; shift < 32; shift += VarintGroupBits)
  {
    const uint32_t byte = ReadByte();
    value |= uint64_t{byte & ~VarintContinues} << shift;
    if (!(byte & VarintContinues))
    {
      // Bits beyond the 32 of a number would stand for another one, which only a malformed file gives.
      if (value > UINT32_MAX)
        Fail();
      return Failed() ? 0 : static_cast<uint32_t>(value);
    }
  }
  Fail();
  return 0;
}

const std::string& xml_reader_core::ReadName(uint32_t index, bool ofAttribute)
{
  const auto [entry, isNew] = Names.try_emplace(index);
  if (isNew)
    entry->second = ReadBytes(ReadVarint());
  if (Budget && !Failed() && !Budget->Copy(entry->second, ofAttribute, BytesRead))
    File.FailIfGood(FILE_MEMORY_LIMIT_EXCEEDED, BinaryUnit.Here());
  return entry->second;
}

const std::string& xml_reader_core::ReadBytes(uint32_t size)
{
  // A size is only a claim, so memory is taken a step at a time, as the bytes turn up.
  constexpr size_t step = 4096;
  std::string& bytes = Narrow;
  // What a long text took is not kept for the rest of the document.
  if (bytes.capacity() > AheadSize && size <= AheadSize)
  {
    std::string().swap(bytes);
    String().swap(Wide);
  }
  bytes.clear();
  for (size_t held = 0; held < size && !Failed();)
  {
    bytes.resize(std::min<size_t>(held + step, size));
    uint64_t done = TakeBuffered(bytes.data() + held, bytes.size() - held);
    if (done == 0 && !Seekable)
      File.Read(bytes.data() + held, bytes.size() - held, done);
    BytesRead += done;
    // A short read is not yet the end. Once it is, the exact read records that on the file.
    if (done == 0)
      bytes[held++] = static_cast<char>(ReadByte());
    held += done;
  }
  return bytes;
}

size_t xml_reader_core::TakeBuffered(char* bytes, size_t size)
{
  if (AheadStart == AheadEnd && (!Seekable || !Refill()))
    return 0;
  const size_t taken = std::min(size, AheadEnd - AheadStart);
  std::memcpy(bytes, Ahead.get() + AheadStart, taken);
  AheadStart += taken;
  return taken;
}

bool xml_reader_core::Refill()
{
  uint64_t done = 0;
  File.Read(Ahead.get(), AheadSize, done);
  AheadStart = 0;
  AheadEnd = done;
  return done != 0;
}

void xml_reader_core::GiveBackUnread()
{
  if (AheadEnd != AheadStart)
    Seekable->Skip(-static_cast<int64_t>(AheadEnd - AheadStart));
  AheadStart = AheadEnd = 0;
}

} // namespace Xml
