// The XML document of a key file.
#pragma once

#include <xml/tag.h>

namespace Common::Registry
{

inline constexpr std::string_view TAG_ROOT = "registry";
inline constexpr std::string_view TAG_KEY = "key";
inline constexpr std::string_view TAG_VALUE = "value";
inline constexpr std::string_view ATTR_NAME = "name";
inline constexpr std::string_view ATTR_TYPE = "type";

/// A root element with the key's name, and nothing else.
XmlDocument NewKeyDocument(std::u16string_view name);

/// Append a child, and return it.
xml_tag& AddKeyElement(xml_tag& parent, std::u16string_view name);
xml_tag& AddValueElement(xml_tag& parent, std::u16string_view name);

/// An attribute's value where it lies in the element; empty when there is none.
std::u16string_view ViewAttribute(const xml_tag& element, std::string_view name);

/// Fills `destination` with what survives of three versions of a key: as we read it, as we have it now, and as it is on
/// disk by now. Null is a version in which the key does not exist. Values come first, then keys, each sorted by name,
/// and all that is neither is left out.
void MergeKeyFiles(const xml_tag* original, const xml_tag* current, const xml_tag* onDisk, xml_tag& destination);

} // namespace Common::Registry
