// Base64 over UTF-16 text, with the standard alphabet and "=" padding. Decoding skips blanks, tabs and line ends, and
// refuses any other stray character and incomplete padding.
#pragma once

#include <common/types.h>

#include <optional>
#include <string_view>

namespace Common
{

/// Writes 4 units for every 3 bytes begun, and returns their end.
char16_t* Base64Encode(char16_t* out, const uint8_t* first, const uint8_t* last);
String Base64EncodeToString(ByteView bytes);

/// Writes at most 3 bytes for every 4 units, and returns their end, or null for bad input.
uint8_t* Base64Decode(uint8_t* out, const char16_t* first, const char16_t* last);
/// Nothing for bad input.
std::optional<Bytes> TryBase64Decode(std::u16string_view text);
/// Empty for bad input.
Bytes Base64DecodeToBytes(std::u16string_view text);

} // namespace Common
