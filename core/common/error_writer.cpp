/*
 * Flattens a chain of error records into one run of bytes. WriteErrorChain puts a marker first and
 * follows the Next links, while EncodeRecord lays out each record as code, site and text, then its
 * named parameters and source location. SerializeError runs the same walk over a growing buffer
 * and hands the memory to its caller.
 */
#include <common/error_bytes.h>

#include "error_block.h"

#include <common/bytes.h>
#include <common/text.h>

namespace Common
{
namespace
{

void WriteTextParam(ByteWriter& out, std::string_view name, char tag, std::string_view value)
{
  out.WriteText(name).Write<char>(tag).WriteText(value);
}

void WriteNumberParam(ByteWriter& out, std::string_view name, uint64_t value)
{
  out.WriteText(name).Write<char>('N').Write<uint64_t>(value);
}

/// UTF-8 that a reader takes as clean: a lone surrogate, which has no such encoding, becomes U+FFFD.
std::string ToCleanUtf8(std::u16string_view text)
{
  // The end tests come before the neighbour is read, so no index leaves the text.
  const auto isLone = [&](size_t i) {
    const bool high = (text[i] & 0xFC00) == 0xD800;
    const bool low = (text[i] & 0xFC00) == 0xDC00;
    return (high && (i + 1 == text.size() || (text[i + 1] & 0xFC00) != 0xDC00)) ||
           (low && (i == 0 || (text[i - 1] & 0xFC00) != 0xD800));
  };
  size_t i = 0;
  while (i < text.size() && !isLone(i))
    ++i;
  if (i == text.size())
    return ToUtf8(text);

  // One unit replaces one unit, so indexes still match; isLone keeps reading the untouched `text`,
  // not this copy.
  String clean(text);
  for (; i < text.size(); ++i)
  {
    if (isLone(i))
      clean[i] = u'\uFFFD';
  }
  return ToUtf8(clean);
}

Bytes EncodeRecord(const ErrorRecord& record)
{
  const ErrorLocation& location = record.Location;
  ByteWriter out;
  out.Write<uint32_t>(record.Code).Write<uint64_t>(location.Site).WriteText(ToCleanUtf8(record.Text()));

  for (std::string_view names = record.ParamNames(); !names.empty();)
  {
    // Taking a name off `names` is the loop's only step forward. A doubled comma yields an empty
    // name, which is skipped.
    const std::string name(SplitAtChar(names, ','));
    if (name.empty())
      continue;
    // The number comes last because it is the fallback when neither text lookup finds the name.
    if (const char* ansi = record.AnsiParam(name.c_str()))
      WriteTextParam(out, name, 'A', ansi);
    else if (const char16_t* wide = record.WideParam(name.c_str()))
      WriteTextParam(out, name, 'W', ToCleanUtf8(wide));
    else
      WriteNumberParam(out, name, record.NumberParam(name.c_str()));
  }

  if (location.File)
    WriteTextParam(out, "$file", 'A', location.File);
  if (location.Function)
    WriteTextParam(out, "$func", 'A', location.Function);
  if (location.Line != 0)
    WriteNumberParam(out, "$line", location.Line);
  return out.WriteText("").Take();
}

} // namespace

void WriteErrorChain(Buffer& buffer, const ErrorRecord* head)
{
  bool accepted = buffer.Append(&ERROR_CHAIN_MARKER, sizeof(ERROR_CHAIN_MARKER));
  for (const ErrorRecord* record = head; record && accepted; record = record->Next)
  {
    const Bytes block = EncodeRecord(*record);
    // One refused append ends the walk, so no later record follows a gap.
    accepted = buffer.Append(block.data(), block.size());
  }
}

std::unique_ptr<uint8_t[]> SerializeError(const Error& error, uint32_t& length)
{
  DynamicBuffer buffer;
  WriteErrorChain(buffer, error.Head());
  length = static_cast<uint32_t>(buffer.GetSize());
  return buffer.Release();
}

} // namespace Common
