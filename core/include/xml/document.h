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

/// The deepest nesting that loads, in either form; the root counts as 1. Both writers refuse deeper trees, comments
/// aside in text, where they load as nothing.
inline constexpr uint32_t MAX_XML_DEPTH = 1000;

/// A binary file names an element or attribute by an index of a byte or two, and the tree gets a copy of the whole name
/// for each, so a small file could fill the memory. A load charges each copy of a name of more than 15 bytes (shorter
/// ones a std::string holds within itself) the block that the heap gives it, and the copy of an attribute's name its
/// node of the map besides, by a fixed rule (docs/formats.md). It fails with FILE_MEMORY_LIMIT_EXCEEDED once the
/// charges add up to more than XML_NAME_ALLOWANCE bytes and also to more than MAX_XML_NAME_AMPLIFICATION times the
/// bytes read so far. Whatever the file, the tree then takes at most XML_MEMORY_FACTOR times its size, and
/// XML_NAME_ALLOWANCE besides: floods of empty elements, of chains and of attributes with names of one length or of
/// mixed lengths, 4 to 32 MB each, took at most 60.6 times their size. The writer refuses what a load would refuse.
inline constexpr size_t XML_NAME_ALLOWANCE = 16 << 20;
inline constexpr size_t MAX_XML_NAME_AMPLIFICATION = 16;
inline constexpr size_t XML_MEMORY_FACTOR = 80;

/// Replaces the document with what the file holds from its position on, in either form.
///
/// Returns false for malformed input, and when the file has failed; the document then keeps what was built so far. A
/// binary document beyond the budget above leaves FILE_MEMORY_LIMIT_EXCEEDED in the file.
/// `line` and `column` count from 1 and tell where reading stopped: a column is a byte, and tab stops are 8 apart. They
/// are 1 and 1 for the binary form, which can also load successfully and leave the document empty.
[[nodiscard]] bool LoadXmlDocument(XmlDocument& document, i_file& file, uint32_t& line, uint32_t& column);

enum XmlSaveFlags : uint32_t
{
  /// Line breaks and tabs. They load as blanks between children, and between a child and the text beside it, so none
  /// are added where they would load as more: under xml:space="preserve", and right behind an element that has it.
  XML_SAVE_INDENT = 1,
  XML_SAVE_BYTE_ORDER_MARK = 2,
  XML_SAVE_NO_DECLARATION = 4,
  /// Overrides the other flags. The binary form holds 255 attributes per element, and refuses with FILE_WRITE_FAILED a
  /// tree that would not load.
  XML_SAVE_BINARY = 8,
};

/// Writes the document and flushes the file; an empty document does neither. Failure shows as the file's last error.
/// A tree that would not load is refused before the first byte, with FILE_WRITE_FAILED: in text for the reason
/// FILE_NOT_SUPPORTED at an element deeper than MAX_XML_DEPTH, at a name of an element or attribute that the loader
/// does not read (see IsXmlName in <xml/escape.h>), or for a comment as the root. Unformatted text loads back as the
/// same tree, and so does the text of elements under xml:space="preserve" in either layout.
void SaveXmlDocument(const XmlDocument& document, o_file& file, uint32_t flags);

/// The level that stands for no indentation at all.
inline constexpr uint32_t XML_UNFORMATTED = 0xFFFFFFFF;

/// Writes one element and its subtree as text, indented as if it stood `level` elements below the root. Its depth, and
/// whether it preserves white space, count from the element, as a document of its own would; it is refused likewise.
void WriteXmlNode(const xml_tag& element, o_file& file, uint32_t level);
