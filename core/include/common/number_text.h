// Numbers as text, in fixed forms that no locale changes.
#pragma once

#include <cstdint>
#include <string_view>

namespace Common
{

enum NumberFormat : uint32_t
{
  FORMAT_RIGHT_ALIGNED = 0x01, ///< Decimal: blanks in front make it 20 wide.
  FORMAT_BLANK_FIRST = 0x02,   ///< Decimal: fills 20 bytes with blanks before writing.
  FORMAT_TERMINATED = 0x04,    ///< Appends a NUL.
  FORMAT_UPPER_MARKS = 0x10,   ///< Hexadecimal: "0X" and "H".
  FORMAT_HEX_PREFIX = 0x20,    ///< "0x1F"
  FORMAT_HEX_SUFFIX = 0x40,    ///< "01Fh"
};

/// Write 4 or 8 upper-case digits, and at most 4 more units for the flags. Return the end of the text, at its NUL.
char16_t* FormatHex16(char16_t* out, uint16_t value, uint32_t flags);
char16_t* FormatHex32(char16_t* out, uint32_t value, uint32_t flags);

/// Writes at most 20 bytes and the NUL. Returns the end of the text, at its NUL.
char* FormatUInt64Decimal(char* out, uint64_t value, uint32_t flags);

/// Parse an unsigned number between optional blanks. `radix` is 10 or 16; 10 also accepts "0x1F" and "1Fh". Anything
/// else, and a number beyond 64 bits, gives false and 0.
bool ParseUInt64(uint64_t& out, std::string_view text, uint32_t radix);
bool ParseNumberW(uint64_t& out, std::u16string_view text, uint32_t radix);

} // namespace Common
