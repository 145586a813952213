// Which characters XML text may hold, and how those above U+FFFF lie in UTF-16.
#pragma once

#include <cstdint>
#include <string_view>

namespace Xml
{

inline constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

inline constexpr uint32_t MaxCodePoint = 0x10FFFF;
inline constexpr uint32_t FirstPairedPoint = 0x10000;
inline constexpr uint32_t HighSurrogates = 0xD800;
inline constexpr uint32_t LowSurrogates = 0xDC00;
inline constexpr uint32_t SurrogateBits = 10;
inline constexpr uint32_t SurrogateMask = (1 << SurrogateBits) - 1;

/// False for surrogates, U+FFFE, U+FFFF and what lies beyond Unicode. Controls are the caller's concern.
constexpr bool IsCharacter(uint32_t point)
{
  const bool surrogate = point >= HighSurrogates && point <= LowSurrogates + SurrogateMask;
  return !surrogate && point != 0xFFFE && point != 0xFFFF && point <= MaxCodePoint;
}

/// Takes a surrogate pair, or else one unit, off a text that is not empty.
constexpr uint32_t TakeCodePoint(std::u16string_view& text)
{
  const uint32_t first = text[0];
  text.remove_prefix(1);
  if ((first & ~SurrogateMask) != HighSurrogates || text.empty() || (text[0] & ~SurrogateMask) != LowSurrogates)
    return first;
  const uint32_t second = text[0];
  text.remove_prefix(1);
  return FirstPairedPoint + ((first & SurrogateMask) << SurrogateBits | (second & SurrogateMask));
}

/// Writes one unit or a surrogate pair, and returns their end.
constexpr char16_t* PutCodePoint(char16_t* out, uint32_t point)
{
  if (point >= FirstPairedPoint)
  {
    *out++ = static_cast<char16_t>(HighSurrogates | (point - FirstPairedPoint) >> SurrogateBits);
    point = LowSurrogates | (point & SurrogateMask);
  }
  *out++ = static_cast<char16_t>(point);
  return out;
}

} // namespace Xml
