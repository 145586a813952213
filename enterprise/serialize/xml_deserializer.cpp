#include <serialize/deserializer.h>

#include "packet_format.h"

#include <common/error_bytes.h>
#include <serialize/buffer_file.h>
#include <serialize/value_text.h>
#include <xml/document.h>

namespace Serialization
{
namespace
{

[[noreturn]] void ThrowNoData()
{
  throw Common::Error(SERIALIZER_NO_DATA, "SERIALIZER_ERROR_NO_DATA", PacketUnit.Here("Read"));
}

SharedBuffer DecodeBytes(const xml_tag& element)
{
  const auto file = CreateMemoryFileFromBase64(element);
  if (!file)
    ThrowNoData();
  SharedBuffer bytes{{}, file->GetSize()};
  if (bytes.Size != 0)
    bytes.Data.reset(new uint8_t[bytes.Size]);
  ::Read(*file, bytes.Data.get(), bytes.Size);
  if (file->Bad())
    ThrowNoData();
  return bytes;
}

class XMLPacketDeserializer final : public Deserializer
{
public:
  XMLPacketDeserializer(const void* data, uint64_t size, uint64_t startVersion)
  {
    buf_ifile<char> file(static_cast<const char*>(data), size);
    uint32_t line = 0;
    uint32_t column = 0;
    const bool loaded = LoadXmlDocument(Document, file, line, column);
    if (!PacketUnit.Assert(loaded, "result && \"Cannot read xml document from string.\"") ||
        !PacketUnit.Assert(Document != nullptr, "RootTag"))
      return;
    CurrentTag = Document.get();
    Cursors.push_back(0);
    Versions.push_back(startVersion);
  }

  void Read(const TagInfo& tag, bool& value) override { value = ParseBool(ReadText(tag)); }
  void Read(const TagInfo& tag, uint8_t& value) override { value = ParseU8(ReadText(tag)); }
  void Read(const TagInfo& tag, String& value) override { value = ReadText(tag); }
  void Read(const TagInfo& tag, uint32_t& value) override { value = ParseU32(ReadText(tag)); }
  void Read(const TagInfo& tag, double& value) override { ParseDouble(value, ReadText(tag)); }
  void Read(const TagInfo& tag, uint64_t& value) override { value = ParseU64(ReadText(tag)); }
  void Read(const TagInfo& tag, int32_t& value) override { value = ParseI32(ReadText(tag)); }
  void Read(const TagInfo& tag, int64_t& value) override { value = ParseI64(ReadText(tag)); }
  void Read(const TagInfo& tag, std::string& value) override { value = NarrowLowBytes(ReadText(tag)); }
  void Read(const TagInfo& tag, int16_t& value) override { value = ParseI16(ReadText(tag)); }
  void Read(const TagInfo& tag, uint16_t& value) override { value = ParseU16(ReadText(tag)); }
  void Read(const TagInfo& tag, SharedBuffer& value) override { value = DecodeBytes(ReadElement(tag)); }

  void Read(const TagInfo& tag, Common::GUID& value) override
  {
    Common::ParseGuid(value, NarrowLowBytes(ReadText(tag)).c_str());
  }

  void Read(const TagInfo& tag, Common::Error& value) override
  {
    const SharedBuffer bytes = DecodeBytes(ReadElement(tag));
    Common::DeserializeError(value, bytes.Data.get(), static_cast<uint32_t>(bytes.Size));
  }

  void Read(const TagInfo& tag, Common::Bytes& value) override
  {
    const SharedBuffer bytes = DecodeBytes(ReadElement(tag));
    value.assign(bytes.Data.get(), bytes.Data.get() + bytes.Size);
  }

  TagInfo GetCurrentTag() override
  {
    if (Cursors.empty() || Cursors.back() == CurrentTag->Children.size())
      return {};
    return {CurrentTag->Children[Cursors.back()]->Name};
  }

  void StartReadMetaInfo(const TagInfo& tag) override
  {
    if (tag.Name.empty())
      return;
    const xml_tag& child = Child(tag);
    UpdateMetainfoVersion(child);
    Cursors.push_back(0);
    CurrentTag = &child;
  }

  void FinishReadMetaInfo(const TagInfo& tag) override
  {
    if (tag.Name.empty())
      return;
    if (!PacketUnit.Assert(CurrentTag != nullptr, "!\"XMLPacketDeserializer: No tags.\""))
      throw Common::Error(SERIALIZER_NO_META, PacketUnit.Here());
    const bool consistent = tag.Name == CurrentTag->Name && !HasTraits(tag);
    RequireStructure(PacketUnit.Assert(consistent, "!\"XMLPacketDeserializer: Inconsistent meta.\""));

    CurrentTag = CurrentTag->Parent;
    RequireStructure(PacketUnit.Assert(!Cursors.empty(), "!\"XMLPacketDeserializer: Stack is empty somehow.\""));
    Cursors.pop_back();
    RequireStructure(PacketUnit.Assert(CurrentTag != nullptr, "CurrentTag"));
    ReleaseMetainfoVersion();
  }

  uint64_t GetSubjectVersion() override
  {
    RequireStructure(!Versions.empty());
    return Versions.back();
  }

private:
  /// The error names the calling function.
  static void RequireStructure(bool holds, const char* function = __builtin_FUNCTION(),
                               uint32_t line = __builtin_LINE())
  {
    if (!holds)
      throw Common::Error(SERIALIZER_BAD_STRUCTURE, PacketUnit.At(line, function));
  }

  /// Enters and leaves the tag, and returns its element.
  const xml_tag& ReadElement(const TagInfo& tag)
  {
    if (!CurrentTag)
      ThrowNoData();
    const DeserializerTagScope scope(*this, tag);
    return *CurrentTag;
  }

  /// A block of traits comes after the value, so it is never part of the first piece.
  const String& ReadText(const TagInfo& tag) { return ReadElement(tag).Text.front(); }

  const xml_tag& Child(const TagInfo& tag)
  {
    if (!PacketUnit.Assert(!Cursors.empty(), "!\"XMLPacketDeserializer: No meta.\""))
      throw Common::Error(SERIALIZER_NO_META, PacketUnit.Here());
    RequireStructure(Cursors.back() < CurrentTag->Children.size());
    const xml_tag& next = *CurrentTag->Children[Cursors.back()++];
    if (next.Name == tag.Name)
      return next;

    RequireStructure(!tag.StrictOrder);
    const xml_tag* found = FindChildTag(*CurrentTag, tag.Name);
    RequireStructure(found != nullptr);
    return *found;
  }

  void UpdateMetainfoVersion(const xml_tag& element)
  {
    RequireStructure(!Versions.empty());
    const uint64_t own = ParseU64(element.getString(VersionAttribute));
    Versions.push_back(own != 0 ? own : Versions.back());
  }

  void ReleaseMetainfoVersion()
  {
    RequireStructure(!Versions.empty());
    Versions.pop_back();
  }

  XmlDocument Document;
  const xml_tag* CurrentTag = nullptr;
  /// For the root and each entered element: its version, and the index of its next child.
  std::vector<uint64_t> Versions;
  std::vector<size_t> Cursors;
};

} // namespace

std::unique_ptr<Deserializer> CreateXMLPacketDeserializer(const void* data, uint64_t size, uint64_t startVersion)
{
  return std::make_unique<XMLPacketDeserializer>(data, size, startVersion);
}

} // namespace Serialization
