#include <serialize/value_text.h>

#include <common/owned.h>
#include <common/text.h>
#include <xml/escape.h>
#include <xml/tag.h>

#include <charconv>
#include <clocale>
#include <cstdlib>

namespace Serialization
{

void EscapeXmlText(std::string& buffer, std::string_view text)
{
  EscapeXmlUtf16(buffer, Common::WidenNarrowText(text), false);
}

String FormatU64(uint64_t value)
{
  return Common::WidenNarrowText(std::to_string(value));
}

std::string FormatDouble(double value)
{
  constexpr int usualDigits = 16;
  constexpr int exactDigits = 17;

  char text[sizeof "-1.2345678901234567e-308"];
  char* end = std::to_chars(text, std::end(text), value, std::chars_format::general, usualDigits).ptr;
  double readBack = 0;
  if (std::from_chars(text, end, readBack).ec != std::errc() || readBack != value)
    end = std::to_chars(text, std::end(text), value, std::chars_format::general, exactDigits).ptr;
  return {text, end};
}

std::string NarrowLowBytes(std::u16string_view text)
{
  const std::string narrow = Common::NarrowText(text);
  return narrow.substr(0, narrow.find('\0'));
}

uint64_t ParseU64(std::u16string_view text)
{
  return TextToUInt64(text);
}

int64_t ParseI64(std::u16string_view text)
{
  return TextToInt64(text);
}

bool ParseBool(std::u16string_view text)
{
  return ParseU64(text) != 0;
}

uint8_t ParseU8(std::u16string_view text)
{
  return static_cast<uint8_t>(ParseU64(text));
}

uint16_t ParseU16(std::u16string_view text)
{
  return static_cast<uint16_t>(ParseU64(text));
}

uint32_t ParseU32(std::u16string_view text)
{
  return static_cast<uint32_t>(ParseU64(text));
}

int16_t ParseI16(std::u16string_view text)
{
  return static_cast<int16_t>(ParseI64(text));
}

int32_t ParseI32(std::u16string_view text)
{
  return static_cast<int32_t>(ParseI64(text));
}

void ParseDouble(double& value, std::u16string_view text)
{
  // The host may have chosen a locale with a decimal comma.
  const Common::Owned<std::remove_pointer_t<locale_t>, freelocale> neutral(newlocale(LC_ALL_MASK, "C", nullptr));
  if (!neutral)
    throw std::bad_alloc();

  const std::string narrow = Common::NarrowText(text);
  char* end = nullptr;
  const double parsed = strtod_l(narrow.c_str(), &end, neutral.get());
  if (end != narrow.c_str())
    value = parsed;
}

} // namespace Serialization
