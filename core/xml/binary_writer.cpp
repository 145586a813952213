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
  BinaryWriter(o_file& file, const Xml::NameIndexes& names) : File(file), Buffer(BINARY_XML_MAGIC), NameIndexes(names)
  {
    Buffer += {Xml::CountedVersion, Xml::MinorVersion};
  }

  bool Open(const xml_tag& tag, size_t /*depth*/)
  {
    if (File.Bad())
      return false;
    WriteBinaryXmlName(tag.Name);
    Buffer += static_cast<char>(tag.Attributes.size());
    for (const auto& [name, value] : tag.Attributes)
    {
      WriteBinaryXmlName(name);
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

  /// What a reader reads after the version.
  uint64_t Size() const { return Written + Buffer.size() - HeaderSize; }

private:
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

  /// A name is spelled out where it is first used.
  void WriteBinaryXmlName(std::string_view name)
  {
    const uint32_t index = NameIndexes.at(name);
    WriteVarint(index);
    if (index == NamesWritten)
    {
      WriteCounted(name);
      ++NamesWritten;
    }
  }

  void WriteBinaryXmlString(std::u16string_view text) { WriteCounted(Encode(text)); }

  /// The magic and the version, which a reader has read before it counts.
  static constexpr size_t HeaderSize = BINARY_XML_MAGIC.size() + 2;

  o_file& File;
  std::string Buffer;
  /// What has left the buffer for the file.
  uint64_t Written = 0;
  const Xml::NameIndexes& NameIndexes;
  uint32_t NamesWritten = 0;
};

} // namespace

bool WriteBinaryXml(const XmlDocument& document, o_file& file)
{
  if (!Xml::BinaryUnit.Assert(document != nullptr, "document"))
    return false;
  // A refusal comes before the first byte, so that nothing is left half written.
  Xml::NameIndexes names;
  uint64_t size = 0;
  if (const auto refusal = Xml::CheckBinaryTree(*document, names, size))
  {
    Xml::Refuse(file, *refusal, Xml::BinaryUnit.Here("WriteBinaryXmlElement"));
    return false;
  }
  BinaryWriter writer(file, names);
  Xml::Walk(*document, writer);
  Xml::BinaryUnit.Assert(file.Bad() || writer.Size() == size, "writer.Size() == size");
  return !file.Bad();
}
