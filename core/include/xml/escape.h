// Text as it must stand in an XML file for LoadXmlDocument to give back exactly the same units.
#pragma once

#include <common/types.h>

#include <string_view>

/// Appends escaped UTF-8, for an element's content or for the inside of a double-quoted attribute value.
void EscapeXmlUtf16(std::string& buffer, std::u16string_view text, bool attribute);

/// Appends escaped UTF-8 for the content of an element under xml:space="preserve", where the loader keeps white space
/// as it stands: only what it would refuse or read otherwise becomes a reference.
void EscapePreservedXmlUtf16(std::string& buffer, std::u16string_view text);

/// Whether the loader reads `name` as the name of an element or an attribute: an ASCII letter, "_" or ":", then also
/// digits, "." and "-".
bool IsXmlName(std::string_view name);

/// Appends one to four bytes, for a code point up to U+10FFFF.
void AppendUtf8CodePoint(std::string& buffer, uint32_t point);
