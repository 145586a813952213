#include "tree_check.h"

#include "characters.h"
#include "walk.h"

#include <file/errors.h>
#include <xml/escape.h>

#include <algorithm>

namespace Xml
{
namespace
{

/// Goes through the tree as a writer would, and stops at the first element that it would refuse.
class TreeCheck
{
public:
  /// Without `names`, for text.
  explicit TreeCheck(NameIndexes* names) : Names(names) {}

  bool Open(const xml_tag& tag, size_t depth)
  {
    if (Refusal)
      return false;
    if (!Names && tag.Name == CommentName)
    {
      // A comment loads as nothing, at any depth, but the document must have an element.
      if (depth == 0)
        Refusal = FILE_NOT_SUPPORTED;
      return false;
    }
    // The depth counts from 0 here, and from 1 in the loader.
    if (depth >= MAX_XML_DEPTH || (!Names && !HasLoadableNames(tag)))
      Refusal = FILE_NOT_SUPPORTED;
    else if (Names)
      OpenBinary(tag);
    return !Refusal;
  }

  void Piece(const xml_tag& tag, size_t index, size_t /*depth*/)
  {
    if (Names && !Refusal)
      AddCounted(EncodedSize(TextPiece(tag, index)));
  }

  void Close(const xml_tag& /*tag*/, size_t /*depth*/) {}

  std::optional<Common::CodedMessage> Refusal;
  /// What a reader reads after the version.
  uint64_t Size = 0;

private:
  void OpenBinary(const xml_tag& tag)
  {
    if (tag.Attributes.size() > UINT8_MAX)
    {
      Refusal = FILE_NOT_SUPPORTED;
      return;
    }
    AddName(tag.Name, false);
    Size += 1;
    for (const auto& [name, value] : tag.Attributes)
    {
      AddName(name, true);
      AddCounted(EncodedSize(value));
    }
    Size += VarintSize(tag.Children.size() + 1);
  }

  void AddName(std::string_view name, bool ofAttribute)
  {
    const auto [entry, isNew] = Names->try_emplace(name, Names->size());
    Size += VarintSize(entry->second);
    if (isNew)
      AddCounted(name.size());
    if (!Budget.Copy(name, ofAttribute, Size))
      Refusal = FILE_MEMORY_LIMIT_EXCEEDED;
  }

  void AddCounted(size_t bytes) { Size += VarintSize(bytes) + bytes; }

  NameIndexes* const Names;
  NameBudget Budget;
};

} // namespace

std::optional<Common::CodedMessage> CheckTextTree(const xml_tag& root)
{
  TreeCheck check(nullptr);
  Walk(root, check);
  return check.Refusal;
}

std::optional<Common::CodedMessage> CheckBinaryTree(const xml_tag& root, NameIndexes& names, uint64_t& size)
{
  TreeCheck check(&names);
  Walk(root, check);
  size = check.Size;
  return check.Refusal;
}

bool HasLoadableNames(const xml_tag& tag)
{
  return IsXmlName(tag.Name) &&
         std::all_of(tag.Attributes.begin(), tag.Attributes.end(), [](auto& each) { return IsXmlName(each.first); });
}

void HeldOutput::WriteOut()
{
  if (Refusal || Buffer.size() < WorthAWrite)
    return;
  if (!Checked)
  {
    // Held in one buffer that does not grow meanwhile: nothing is copied, and the next save finds the same memory free,
    // where pieces of it would leave the heap too scattered for that.
    if (Buffer.size() < HoldLimit)
    {
      Buffer.reserve(HoldLimit + 2 * WorthAWrite);
      return;
    }
    Checked = true;
    Refusal = CheckWholeTree();
    if (Refusal)
      return;
  }
  Flush();
}

bool HeldOutput::Finish(Common::ErrorLocation refusedAt)
{
  if (!Refusal)
  {
    Flush();
    return true;
  }
  if (!File.Bad())
    File.SetError(Common::Error(FILE_WRITE_FAILED, refusedAt).AttachReason(Common::Error(*Refusal, refusedAt)));
  return false;
}

void HeldOutput::Flush()
{
  Write(File, Buffer.data(), Buffer.size());
  Written += Buffer.size();
  Buffer.clear();
}

size_t EncodedSize(std::u16string_view text)
{
  size_t size = 0;
  while (!text.empty())
  {
    const uint32_t point = TakeCodePoint(text);
    size += point == 0 ? 2 : point < 0x80 ? 1 : point < 0x800 ? 2 : point < FirstPairedPoint ? 3 : 4;
  }
  return size;
}

} // namespace Xml
