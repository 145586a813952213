// Loading and saving element trees, as UTF-8 text or in the binary form. See docs/formats.md for both.
//
//   XmlDocument document;
//   uint32_t line = 0, column = 0;
//   if (!LoadXmlDocument(document, *input, line, column))
//     ...
//   SaveXmlDocument(document, *output, XML_SAVE_INDENT | XML_SAVE_BYTE_ORDER_MARK);
//
// The loader is no general XML parser. It takes UTF-8 alone, ASCII names and the five predefined entities, and outside
// CDATA and xml:space="preserve" it folds each run of white space into one blank, or drops it at an element's ends.
#pragma once

#include <file/file.h>
#include <xml/tag.h>

/// The deepest nesting that loads, in either form; the root counts as 1. Deeper trees can be saved, but not read back.
inline constexpr uint32_t MAX_XML_DEPTH = 1000;

/// A binary file names an element or attribute by an index of a byte or two, and loading builds a node of the tree with
/// a copy of the whole name for each, so a small file could fill the memory. Each element counts XML_ELEMENT_COST
/// bytes and each attribute XML_ATTRIBUTE_COST, about what their nodes take, plus the bytes of its name. A load fails
/// once these add up to more than XML_TREE_ALLOWANCE bytes and to more than MAX_XML_TREE_AMPLIFICATION times the bytes
/// read so far. Registry keys, settings and packets count 15 to 25 bytes for each byte read, a flood about 40 and more.
inline constexpr size_t XML_ELEMENT_COST =
  sizeof(xml_tag) + sizeof(decltype(xml_tag::Children)::value_type) + sizeof(decltype(xml_tag::Text)::value_type);
/// Besides the name and the value, a node of the attributes' map holds a colour and three links.
inline constexpr size_t XML_ATTRIBUTE_COST = sizeof(decltype(xml_tag::Attributes)::value_type) + 4 * sizeof(void*);
inline constexpr size_t XML_TREE_ALLOWANCE = 16 << 20;
inline constexpr size_t MAX_XML_TREE_AMPLIFICATION = 32;

/// Replaces the document with what the file holds from its position on, in either form.
///
/// Returns false for malformed input, and when the file has failed; the document then keeps what was built so far.
/// `line` and `column` count from 1 and tell where reading stopped: a column is a byte, and tab stops are 8 apart. They
/// are 1 and 1 for the binary form, which can also load successfully and leave the document empty.
[[nodiscard]] bool LoadXmlDocument(XmlDocument& document, i_file& file, uint32_t& line, uint32_t& column);

enum XmlSaveFlags : uint32_t
{
  /// Line breaks and tabs. They load as blanks between children, and between a child and the text beside it.
  XML_SAVE_INDENT = 1,
  XML_SAVE_BYTE_ORDER_MARK = 2,
  XML_SAVE_NO_DECLARATION = 4,
  /// Overrides the other flags. The binary form holds 255 attributes per element.
  XML_SAVE_BINARY = 8,
};

/// Writes the document and flushes the file; an empty document does neither. Failure shows as the file's last error.
/// Names are written as they are, so keep to those that the loader takes.
void SaveXmlDocument(const XmlDocument& document, o_file& file, uint32_t flags);

/// The level that stands for no indentation at all.
inline constexpr uint32_t XML_UNFORMATTED = 0xFFFFFFFF;

/// Writes one element and its subtree as text, indented as if it stood `level` elements below the root.
void WriteXmlNode(const xml_tag& element, o_file& file, uint32_t level);
