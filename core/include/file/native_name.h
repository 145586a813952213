// Names are UTF-16 in memory and bytes on disk. Every native name converts to text and back to the same bytes: a byte
// that the charset cannot decode travels as the escape unit U+F800 plus the byte. Any thread may convert.
#pragma once

#include <common/types.h>

#include <string_view>

/// Empty when the charset has no bytes for some character, such as a lone surrogate.
std::string FileNameToNative(std::u16string_view name);

String FileNameFromNative(std::string_view native);
