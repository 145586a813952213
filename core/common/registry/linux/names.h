// Names and paths of keys and values.
#pragma once

#include <string_view>

namespace Common::Registry
{

inline constexpr char16_t KeySeparator = u'\\';

/// Returns what stands before the first separator, or all when there is none, and leaves what follows it in `rest`.
std::u16string_view SplitAtChar(std::u16string_view& rest, char16_t separator);

/// Whether the names are equal once ICU has made them upper case.
bool SameRegistryName(std::u16string_view a, std::u16string_view b);

} // namespace Common::Registry
