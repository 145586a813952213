#include <xml/binary.h>

#include "binary_format.h"
#include "walk.h"

#include <common/text.h>

#include <unordered_map>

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
  explicit BinaryWriter(o_file& file) : File(file), Buffer(BINARY_XML_MAGIC)
  {
    Buffer += {Xml::CountedVersion, Xml::MinorVersion};
  }

  bool Open(const xml_tag& tag, size_t depth)
  {
    // The depth counts from 0 here, and from 1 in the reader.
    if (tag.Attributes.size() > UINT8_MAX || depth >= MAX_XML_DEPTH)
      Refuse(FILE_NOT_SUPPORTED);
    if (File.Bad() || !WriteBinaryXmlName(tag.Name))
      return false;
    Buffer += static_cast<char>(tag.Attributes.size());
    for (const auto& [name, value] : tag.Attributes)
    {
      if (!WriteBinaryXmlName(name))
        return false;
      WriteBinaryXmlString(value);
    }
    Xml::BinaryUnit.Assert(tag.Text.size() == tag.Children.size() + 1,
                           "tag->Text.size() == (tag->Children.size() + 1)");
    WriteVarint(tag.Children.size() + 1);
    return true;
  }

  void Piece(const xml_tag& tag, size_t index, size_t /*depth*/) { WriteBinaryXmlString(Xml::TextPiece(tag, index)); }

  void Close(const xml_tag& /*tag*/, size_t depth)
  {
    constexpr size_t worthAWrite = 32768;
    if (depth != 0 && Buffer.size() < worthAWrite)
      return;
    Write(File, Buffer.data(), Buffer.size());
    Written += Buffer.size();
    Buffer.clear();
  }

private:
  /// Where the tree would fail to load, it is not written.
  void Refuse(Common::CodedMessage reason)
  {
    const Common::ErrorLocation location = Xml::BinaryUnit.Here("WriteBinaryXmlElement");
    if (!File.Bad())
      File.SetError(Common::Error(FILE_WRITE_FAILED, location).AttachReason(Common::Error(reason, location)));
  }

  void WriteVarint(uint32_t value)
  {
    for (; value >= Xml::VarintContinues; value >>= Xml::VarintGroupBits)
      Buffer += static_cast<char>(value | Xml::VarintContinues);
    Buffer += static_cast<char>(value);
  }

  void WriteCounted(std::string_view bytes)
  {
    WriteVarint(bytes.size());
    Buffer += bytes;
  }

  /// Returns false where a load would refuse the copy of the name that it makes.
  bool WriteBinaryXmlName(std::string_view name)
  {
    const auto [entry, isNew] = NameIndexes.try_emplace(name, NameIndexes.size());
    WriteVarint(entry->second);
    if (isNew)
      WriteCounted(name);
    if (Budget.Copy(name, Written + Buffer.size() - HeaderSize))
      return true;
    Refuse(FILE_MEMORY_LIMIT_EXCEEDED);
    return false;
  }

  void WriteBinaryXmlString(std::u16string_view text) { WriteCounted(Encode(text)); }

  /// The magic and the version, which a reader has read before it counts.
  static constexpr size_t HeaderSize = BINARY_XML_MAGIC.size() + 2;

  o_file& File;
  std::string Buffer;
  /// What has left the buffer for the file.
  uint64_t Written = 0;
  Xml::NameBudget Budget;
  /// The names themselves stay in the tree.
  std::unordered_map<std::string_view, uint32_t> NameIndexes;
};

} // namespace

bool WriteBinaryXml(const XmlDocument& document, o_file& file)
{
  if (!Xml::BinaryUnit.Assert(document != nullptr, "document"))
    return false;
  BinaryWriter writer(file);
  Xml::Walk(*document, writer);
  return !file.Bad();
}
