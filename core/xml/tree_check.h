// What a writer refuses for what a tree is, found before it writes the first byte, so that a refusal leaves nothing
// half written.
#pragma once

#include "binary_format.h"

#include <common/message.h>
#include <file/file.h>

#include <optional>
#include <unordered_map>

namespace Xml
{

/// The element named so is written as a comment in text.
inline constexpr std::string_view CommentName = "!--";

/// The index of each name in the binary form, in the order of first use. The names themselves stay in the tree.
using NameIndexes = std::unordered_map<std::string_view, uint32_t>;

/// The reason to refuse the tree as text, which the loader would not give back: FILE_NOT_SUPPORTED for an element
/// deeper than MAX_XML_DEPTH, for a name that the loader does not read, or for a comment in place of the root.
/// Comments load as nothing, so nothing in or below them counts.
std::optional<Common::CodedMessage> CheckTextTree(const xml_tag& root);

/// The same for the binary form, which takes any name: FILE_NOT_SUPPORTED for an element deeper than MAX_XML_DEPTH or
/// with more than 255 attributes, and FILE_MEMORY_LIMIT_EXCEEDED where a load would exceed its budget. Fills `names`
/// for the writer, and `size` with the bytes that follow the version.
std::optional<Common::CodedMessage> CheckBinaryTree(const xml_tag& root, NameIndexes& names, uint64_t& size);

/// Stores the refusal in the file as FILE_WRITE_FAILED for that reason, unless the file has failed already.
void Refuse(o_file& file, Common::CodedMessage reason, Common::ErrorLocation location);

/// The bytes that the binary form takes for a text: UTF-8, with U+0000 as C0 80.
size_t EncodedSize(std::u16string_view text);

/// The bytes of a varint.
constexpr size_t VarintSize(uint32_t value)
{
  size_t size = 1;
  for (; value >= VarintContinues; value >>= VarintGroupBits)
    ++size;
  return size;
}

} // namespace Xml
