#include "names.h"

#include <common/text.h>

#include <algorithm>

namespace Common::Registry
{
namespace
{

bool IsAscii(char16_t unit)
{
  return unit < 0x80;
}

char16_t AsciiUpper(char16_t unit)
{
  return unit >= u'a' && unit <= u'z' ? unit - (u'a' - u'A') : unit;
}

/// Spares a lookup the call into ICU for almost every name that it passes. Only "different" is certain, since in some
/// locales "i" and "I" are not the same letter.
bool DifferInAscii(std::u16string_view a, std::u16string_view b)
{
  const auto alike = [](char16_t x, char16_t y) { return IsAscii(x) && AsciiUpper(x) == AsciiUpper(y); };
  const auto [inA, inB] = std::ranges::mismatch(a, b, alike);
  if (inA == a.end() && inB == b.end())
    return false;
  return (inA == a.end() || IsAscii(*inA)) && (inB == b.end() || IsAscii(*inB));
}

String Upper(std::u16string_view name)
{
  String upper(name);
  ToUpperInPlace(upper);
  return upper;
}

} // namespace

bool SameRegistryName(std::u16string_view a, std::u16string_view b)
{
  return !DifferInAscii(a, b) && (a == b || Upper(a) == Upper(b));
}

} // namespace Common::Registry
