// Names and paths of keys and values.
#pragma once

#include <string_view>

namespace Common::Registry
{

inline constexpr char16_t KeySeparator = u'\\';

/// Whether the names are equal once ICU has made them upper case.
bool SameRegistryName(std::u16string_view a, std::u16string_view b);

} // namespace Common::Registry
