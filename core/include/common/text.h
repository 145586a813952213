// Conversions between UTF-16, the form of text in memory, and narrow text. Bad text never throws.
#pragma once

#include <common/types.h>

#include <string_view>

namespace Common
{

/// As a count: the text ends at its NUL.
inline constexpr size_t UP_TO_NUL = ~size_t{0};

/// Converts up to the count or a NUL, whichever comes first. A lone surrogate takes three bytes like any other unit,
/// so nothing is lost and the result is always true.
bool Utf16ToUtf8(std::string& out, const char16_t* units, size_t count = UP_TO_NUL);

/// Converts up to the count or a NUL, whichever comes first. Returns false when the input was not clean UTF-8; the
/// output then has U+FFFD for what could not be decoded, and the values of overlong forms.
bool Utf8ToUtf16(String& out, const char* bytes, size_t count = UP_TO_NUL);

/// The same, for callers who take whatever comes out.
std::string ToUtf8(std::u16string_view text);
String ToUtf16(std::string_view text);

/// Makes each byte the unit of the same value, without any decoding.
String WidenNarrowText(std::string_view text);

/// Full case mapping by the rules of the default locale, so the text may grow. False leaves it unchanged.
bool ToUpperInPlace(String& text);

} // namespace Common
