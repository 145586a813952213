// Conversions between UTF-16, the form of text in memory, and narrow text, and a few helpers for both.
// Bad text never throws.
#pragma once

#include <common/types.h>

#include <algorithm>
#include <string_view>

namespace Common
{

/// As a count: the text ends at its NUL.
inline constexpr size_t UP_TO_NUL = ~size_t{0};

/// Converts up to the count or a NUL, whichever comes first. A lone surrogate takes three bytes like any other unit,
/// so nothing is lost and the result is always true.
bool Utf16ToUtf8(std::string& out, const char16_t* units, size_t count = UP_TO_NUL);

/// Converts up to the count or a NUL, whichever comes first. Returns false when the input was not clean UTF-8; the
/// output then has U+FFFD for what could not be decoded, and the values of overlong forms and of encoded surrogates.
bool Utf8ToUtf16(String& out, const char* bytes, size_t count = UP_TO_NUL);

/// The same, for callers who take whatever comes out.
std::string ToUtf8(std::u16string_view text);
String ToUtf16(std::string_view text);

/// Makes each byte the unit of the same value, without any decoding.
String WidenNarrowText(std::string_view text);

/// The way back: keeps the low byte of each unit.
std::string NarrowText(std::u16string_view text);

/// Returns what stands before the first separator, or all when there is none, and leaves what follows it in `rest`.
template <typename Char>
std::basic_string_view<Char> SplitAtChar(std::basic_string_view<Char>& rest, Char separator)
{
  const auto head = rest.substr(0, rest.find(separator));
  rest.remove_prefix(std::min(head.size() + 1, rest.size()));
  return head;
}

/// Full case mapping by the rules of the default locale, so the text may grow. False leaves it unchanged.
bool ToUpperInPlace(String& text);

} // namespace Common
