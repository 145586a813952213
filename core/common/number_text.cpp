/*
 * Writes numbers as hexadecimal or decimal text into buffers that the caller must make large
 * enough, and parses them back from narrow or wide text. The formatters return the position after
 * the last character, so calls can be chained; a terminator is not counted.
 */
#include <common/number_text.h>

#include <algorithm>
#include <charconv>

namespace Common
{
namespace
{

char16_t* FormatHex(char16_t* out, uint32_t value, int digits, uint32_t flags)
{
  const bool upperMarks = flags & FORMAT_UPPER_MARKS;
  if (flags & (FORMAT_HEX_PREFIX | FORMAT_HEX_SUFFIX))
    *out++ = u'0';
  if (flags & FORMAT_HEX_PREFIX)
    *out++ = upperMarks ? u'X' : u'x';
  // For four digits the shifts are 12, 8, 4 and 0, so leading zeros are kept.
  while (digits-- > 0)
    *out++ = u"0123456789ABCDEF"[value >> 4 * digits & 0xF];
  if (flags & FORMAT_HEX_SUFFIX)
    *out++ = upperMarks ? u'H' : u'h';
  if (flags & FORMAT_TERMINATED)
    *out = 0;
  return out;
}

/// Above every radix for a character that is no digit.
uint32_t DigitValue(uint32_t character)
{
  if (character >= '0' && character <= '9')
    return character - '0';
  // Folds upper case onto lower case.
  character |= 0x20;
  return character >= 'a' && character <= 'z' ? character - 'a' + 10 : UINT32_MAX;
}

template <typename Char>
bool ParseNumber(uint64_t& out, std::basic_string_view<Char> text, uint32_t radix)
{
  out = 0;
  const size_t first = text.find_first_not_of(' ');
  if (first == text.npos)
    return false;
  text = text.substr(first, text.find_last_not_of(' ') + 1 - first);

  if (radix == 10)
  {
    const size_t zeros = text.find_first_not_of('0');
    // A radix of 10 is only a default: "1Fh" and "0x1F" both give 31. At least one zero must
    // precede the x, and using both marks fails because x is then no digit.
    if (text.back() == 'h' || text.back() == 'H')
    {
      text.remove_suffix(1);
      radix = 16;
    }
    else if (zeros != 0 && zeros != text.npos && (text[zeros] == 'x' || text[zeros] == 'X'))
    {
      text.remove_prefix(zeros + 1);
      radix = 16;
    }
  }

  uint64_t value = 0;
  for (const Char character : text)
  {
    const uint32_t digit = DigitValue(character);
    // A failure on a bad digit or overflow leaves `out` at 0, not at a partial value.
    if (digit >= radix || __builtin_mul_overflow(value, radix, &value) || __builtin_add_overflow(value, digit, &value))
      return false;
  }
  out = value;
  // A mark without digits, such as "0x", is refused here.
  return !text.empty();
}

} // namespace

char16_t* FormatHex16(char16_t* out, uint16_t value, uint32_t flags)
{
  return FormatHex(out, value, 4, flags);
}

char16_t* FormatHex32(char16_t* out, uint32_t value, uint32_t flags)
{
  return FormatHex(out, value, 8, flags);
}

char* FormatUInt64Decimal(char* out, uint64_t value, uint32_t flags)
{
  // The largest 64-bit value has 20 digits.
  constexpr std::ptrdiff_t width = 20;
  char digits[width];
  char* end = std::to_chars(digits, digits + width, value).ptr;

  if (flags & FORMAT_BLANK_FIRST)
    std::fill_n(out, width, ' ');
  // For 42 this writes 18 blanks first; otherwise the digits start at the left, over any blanks
  // already filled in.
  if (flags & FORMAT_RIGHT_ALIGNED)
    out = std::fill_n(out, width - (end - digits), ' ');
  out = std::copy(digits, end, out);
  if (flags & FORMAT_TERMINATED)
    *out = '\0';
  return out;
}

bool ParseUInt64(uint64_t& out, std::string_view text, uint32_t radix)
{
  return ParseNumber(out, text, radix);
}

bool ParseNumberW(uint64_t& out, std::u16string_view text, uint32_t radix)
{
  return ParseNumber(out, text, radix);
}

} // namespace Common
