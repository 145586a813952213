/*
 * Turns bytes into padded Base64 in UTF-16 and back, skipping tabs, line breaks and spaces but
 * refusing anything else outside the alphabet. The pointer versions write to the caller's buffer
 * and return the end of their output; the others size a buffer and call them. Bad input gives
 * null, then nullopt, and finally empty bytes from Base64DecodeToBytes, which look the same as the
 * result for empty text.
 */
#include <common/base64.h>

#include <algorithm>
#include <array>

namespace Common
{
namespace
{

constexpr std::string_view Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// What a unit stands for when it is no digit.
constexpr uint8_t Skip = 64;
constexpr uint8_t Pad = 65;
constexpr uint8_t Invalid = 66;

constexpr auto DecodingTable = [] {
  std::array<uint8_t, 128> table{};
  table.fill(Invalid);
  for (size_t digit = 0; digit < Alphabet.size(); ++digit)
    table[Alphabet[digit]] = static_cast<uint8_t>(digit);
  table['\t'] = table['\n'] = table['\r'] = table[' '] = Skip;
  table['='] = Pad;
  return table;
}();

} // namespace

char16_t* Base64Encode(char16_t* out, const uint8_t* first, const uint8_t* last)
{
  while (first != last)
  {
    const std::ptrdiff_t bytes = std::min<std::ptrdiff_t>(3, last - first);
    uint32_t group = 0;
    for (int i = 0; i < bytes; ++i)
      group |= uint32_t{*first++} << (16 - 8 * i);
    // A group of n bytes gives n + 1 digits. The single byte 0x4D makes the group 0x4D0000, whose
    // digits 19 and 16 are "TQ", followed by "==".
    for (int i = 0; i < 4; ++i)
      *out++ = i <= bytes ? Alphabet[group >> (18 - 6 * i) & 0x3F] : u'=';
  }
  return out;
}

String Base64EncodeToString(ByteView bytes)
{
  String text((bytes.size() + 2) / 3 * 4, 0);
  Base64Encode(text.data(), bytes.data(), bytes.data() + bytes.size());
  return text;
}

uint8_t* Base64Decode(uint8_t* out, const char16_t* first, const char16_t* last)
{
  uint32_t group = 0;
  int places = 0;
  int pads = 0;
  for (; first != last; ++first)
  {
    const uint8_t value = *first < DecodingTable.size() ? DecodingTable[*first] : Invalid;
    if (value == Skip)
      continue;
    // Padding takes the last one or two places of a group, and nothing comes after it.
    if (value == Invalid || (value == Pad ? places < 2 : pads != 0))
      return nullptr;

    // Not reset after a group, which is how a digit behind a padded group gets refused.
    pads += value == Pad;
    // Bits of the previous group move to position 24 and above, where the cast to a byte drops
    // them.
    group = group << 6 | (value == Pad ? 0 : value);
    if (++places < 4)
      continue;
    for (int i = 0; i < 3 - pads; ++i)
      *out++ = static_cast<uint8_t>(group >> (16 - 8 * i));
    places = 0;
  }
  // Text that stops within a group, such as "TQ=", is refused.
  return places == 0 ? out : nullptr;
}

std::optional<Bytes> TryBase64Decode(std::u16string_view text)
{
  // Never empty, so that a null result can only mean bad input.
  Bytes bytes((text.size() * 3 + 6) / 4);
  const uint8_t* end = Base64Decode(bytes.data(), text.data(), text.data() + text.size());
  if (!end)
    return std::nullopt;
  bytes.resize(end - bytes.data());
  return bytes;
}

Bytes Base64DecodeToBytes(std::u16string_view text)
{
  return TryBase64Decode(text).value_or(Bytes());
}

} // namespace Common
