// The texts of values inside packets. No locale changes them.
#pragma once

#include <common/types.h>

#include <string_view>

namespace Serialization
{

/// Appends a narrow text as element content, each byte taken as a Latin-1 character.
void EscapeXmlText(std::string& buffer, std::string_view text);

String FormatU64(uint64_t value);
/// As "%.16g", or as "%.17g" where 16 digits would read back as another number.
std::string FormatDouble(double value);

/// The low byte of each unit, up to the first one that is NUL.
std::string NarrowLowBytes(std::u16string_view text);

/// Read a decimal number from the start of the narrowed text. No digits give 0, what exceeds 64 bits gives the limit,
/// and the smaller types then keep their low bits.
uint64_t ParseU64(std::u16string_view text);
int64_t ParseI64(std::u16string_view text);
bool ParseBool(std::u16string_view text);
uint8_t ParseU8(std::u16string_view text);
uint16_t ParseU16(std::u16string_view text);
uint32_t ParseU32(std::u16string_view text);
int16_t ParseI16(std::u16string_view text);
int32_t ParseI32(std::u16string_view text);

/// Leaves `value` unchanged when the text does not begin with a number.
void ParseDouble(double& value, std::u16string_view text);

} // namespace Serialization
