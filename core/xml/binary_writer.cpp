#include <xml/binary.h>

#include "binary_format.h"
#include "tree_check.h"
#include "walk.h"

#include <common/text.h>

namespace
{

/// Readers end a string at a zero byte, but take the overlong form of U+0000 as that character.
std::string Encode(std::u16string_view text)
{
  constexpr std::string_view overlongNul = "\xC0\x80";
  std::string bytes = Common::ToUtf8(text);
  for (size_t nul; (nul = text.find(u'\0')) != text.npos;)
  {
    text.remove_prefix(nul + 1);
    bytes.append(overlongNul).append(Common::ToUtf8(text.substr(0, text.find(u'\0'))));
  }
  return bytes;
}

class BinaryWriter
{
public:
  BinaryWriter(o_file& file, const xml_tag& root)
    : Output(file, [&root] {
        Xml::NameIndexes names;
        uint64_t size = 0;
        return Xml::CheckBinaryTree(root, names, size);
      })
  {
    Output.Buffer = BINARY_XML_MAGIC;
    Output.Buffer += {Xml::CountedVersion, Xml::MinorVersion};
  }

  bool Open(const xml_tag& tag, size_t depth)
  {
    // The depth counts from 0 here, and from 1 in the reader.
    if (tag.Attributes.size() > UINT8_MAX || depth >= MAX_XML_DEPTH)
      Output.Refuse(FILE_NOT_SUPPORTED);
    if (Output.Refused() || !WriteBinaryXmlName(tag.Name, false))
      return false;
    Output.Buffer += static_cast<char>(tag.Attributes.size());
    for (const auto& [name, value] : tag.Attributes)
    {
      if (!WriteBinaryXmlName(name, true))
        return false;
      WriteBinaryXmlString(value);
    }
    Xml::BinaryUnit.Assert(tag.Text.size() == tag.Children.size() + 1,
                           "tag->Text.size() == (tag->Children.size() + 1)");
    WriteVarint(tag.Children.size() + 1);
    return true;
  }

  void Piece(const xml_tag& tag, size_t index, size_t /*depth*/)
  {
    if (!Output.Refused())
      WriteBinaryXmlString(Xml::TextPiece(tag, index));
  }

  void Close(const xml_tag& /*tag*/, size_t /*depth*/) { Output.WriteOut(); }

  /// Where the tree would fail to load, nothing of it is written.
  bool Finish() { return Output.Finish(Xml::BinaryUnit.Here("WriteBinaryXmlElement")); }

private:
  void WriteVarint(uint32_t value)
  {
    for (; value >= Xml::VarintContinues; value >>= Xml::VarintGroupBits)
      Output.Buffer += static_cast<char>(value | Xml::VarintContinues);
    Output.Buffer += static_cast<char>(value);
  }

  void WriteCounted(std::string_view bytes)
  {
    WriteVarint(bytes.size());
    Output.Buffer += bytes;
  }

  /// Returns false where a load would refuse the copy of the name that it makes.
  bool WriteBinaryXmlName(std::string_view name, bool ofAttribute)
  {
    const auto [entry, isNew] = NameIndexes.try_emplace(name, NameIndexes.size());
    WriteVarint(entry->second);
    if (isNew)
      WriteCounted(name);
    if (Budget.Copy(name, ofAttribute, Output.Size() - HeaderSize))
      return true;
    Output.Refuse(FILE_MEMORY_LIMIT_EXCEEDED);
    return false;
  }

  void WriteBinaryXmlString(std::u16string_view text) { WriteCounted(Encode(text)); }

  /// The magic and the version, which a reader has read before it counts.
  static constexpr size_t HeaderSize = BINARY_XML_MAGIC.size() + 2;

  Xml::HeldOutput Output;
  Xml::NameBudget Budget;
  /// The names themselves stay in the tree.
  Xml::NameIndexes NameIndexes;
};

} // namespace

bool WriteBinaryXml(const XmlDocument& document, o_file& file)
{
  if (!Xml::BinaryUnit.Assert(document != nullptr, "document"))
    return false;
  BinaryWriter writer(file, *document);
  Xml::Walk(*document, writer);
  return writer.Finish() && !file.Bad();
}
