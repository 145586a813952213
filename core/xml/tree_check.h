// What a writer refuses for what a tree is, found before it writes the first byte, so that a refusal leaves nothing
// half written.
#pragma once

#include "binary_format.h"

#include <common/message.h>
#include <file/file.h>

#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>

namespace Xml
{

/// The element named so is written as a comment in text.
inline constexpr std::string_view CommentName = "!--";

/// The index of each name in the binary form, in the order of first use. The names themselves stay in the tree.
using NameIndexes = std::unordered_map<std::string_view, uint32_t>;

/// Whether the loader reads the names of the element and its attributes.
bool HasLoadableNames(const xml_tag& tag);

/// The reason to refuse the tree as text, which the loader would not give back: FILE_NOT_SUPPORTED for an element
/// deeper than MAX_XML_DEPTH, for a name that the loader does not read, or for a comment in place of the root.
/// Comments load as nothing, so nothing in or below them counts.
std::optional<Common::CodedMessage> CheckTextTree(const xml_tag& root);

/// The same for the binary form, which takes any name: FILE_NOT_SUPPORTED for an element deeper than MAX_XML_DEPTH or
/// with more than 255 attributes, and FILE_MEMORY_LIMIT_EXCEEDED where a load would exceed its budget. Fills `names`
/// for the writer, and `size` with the bytes that follow the version.
std::optional<Common::CodedMessage> CheckBinaryTree(const xml_tag& root, NameIndexes& names, uint64_t& size);

/// What a writer writes, held back until it knows that the tree may be written at all: a writer checks each element as
/// it goes, and a tree that it has gone through with less than 16 MiB to show is written at its end, in one piece.
/// Beyond that, a walk of the whole tree decides at once, and the rest goes out in pieces worth a write.
class HeldOutput
{
public:
  using Check = std::function<std::optional<Common::CodedMessage>()>;

  HeldOutput(o_file& file, Check checkWholeTree) : File(file), CheckWholeTree(std::move(checkWholeTree)) {}

  std::string Buffer;

  bool Refused() const { return Refusal.has_value(); }
  /// The first reason counts.
  void Refuse(Common::CodedMessage reason)
  {
    if (!Refusal)
      Refusal = reason;
  }

  /// What has gone to the file or is held, together.
  uint64_t Size() const { return Written + Buffer.size(); }

  /// Writes what it may.
  void WriteOut();
  /// Writes the rest, or, after a refusal, nothing, and stores it in the file as FILE_WRITE_FAILED for that reason
  /// unless the file has failed already. Returns whether nothing was refused.
  bool Finish(Common::ErrorLocation refusedAt);

private:
  static constexpr size_t HoldLimit = 16 << 20;
  static constexpr size_t WorthAWrite = 32768;

  void Flush();

  o_file& File;
  const Check CheckWholeTree;
  std::optional<Common::CodedMessage> Refusal;
  bool Checked = false;
  uint64_t Written = 0;
};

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
