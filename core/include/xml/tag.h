// The element tree: the one form that XML takes in memory. It knows elements and text, and no namespaces.
//
//   XmlDocument document = std::make_unique<xml_tag>("settings");
//   SetTagAttribute(AppendChildTag(*document, "port"), "value", u"8080");
//   if (const xml_tag* port = FindChildTag(*document, "port"))
//     Listen(TextToUInt32(port->getString("value", u"80")));
//
// A tree has no lock, so one thread uses it at a time.
#pragma once

#include <common/types.h>

#include <map>
#include <memory>
#include <string_view>

class xml_tag
{
public:
  explicit xml_tag(std::string_view name) : Name(name), Text(1) {}
  xml_tag(const xml_tag&) = delete;
  xml_tag& operator=(const xml_tag&) = delete;
  /// Destroys the whole subtree, however deep it is.
  ~xml_tag();

  /// The value of an attribute, even an empty one, or `defaultValue` when there is no such attribute.
  String getString(std::string_view name, std::u16string_view defaultValue = {}) const;

  /// In UTF-8. An element named "!--" is written as a comment.
  std::string Name;
  /// Sorted by the bytes of their UTF-8 names.
  std::map<std::string, String, std::less<>> Attributes;
  std::vector<std::unique_ptr<xml_tag>> Children;
  /// Always one piece more than there are children: piece i stands before child i.
  std::vector<String> Text;
  xml_tag* Parent = nullptr;
};

/// A document is its root element, or null when it is empty.
using XmlDocument = std::unique_ptr<xml_tag>;

/// The first direct child of exactly that name, or null.
xml_tag* FindChildTag(const xml_tag& tag, std::string_view name);

/// Adds the attribute, or replaces its value.
void SetTagAttribute(xml_tag& tag, std::string_view name, String value);

/// Inserts an empty text piece at `position`, which runs from 0 to Text.size(), and the child just before that piece;
/// at position 0, just after it; beyond Text.size(), at the end. Returns the child.
///
/// This, AppendChildTag and RemoveChildTag first give an element whose Children were changed without its Text one
/// piece more than it has children, by adding empty pieces at the end or dropping those beyond.
xml_tag& InsertChildTag(xml_tag& tag, size_t position, std::unique_ptr<xml_tag> child);

/// Makes a new last child, and returns it.
xml_tag& AppendChildTag(xml_tag& tag, std::string_view name);

/// Hands the child to the caller, with its Parent unchanged, or returns null when it is no child of `tag`. The texts
/// around it are joined, less one blank that only served to set the child apart.
std::unique_ptr<xml_tag> RemoveChildTag(xml_tag& tag, const xml_tag* child);

/// Read a decimal number from the start of the narrowed text, as strtoll and strtoull do. They never fail: no digits
/// give 0, what exceeds 64 bits gives the limit, and the 32-bit ones then keep the low half.
int32_t TextToInt32(std::u16string_view text);
uint32_t TextToUInt32(std::u16string_view text);
int64_t TextToInt64(std::u16string_view text);
uint64_t TextToUInt64(std::u16string_view text);
