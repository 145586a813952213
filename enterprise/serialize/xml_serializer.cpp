#include <serialize/serializer.h>

#include "packet_format.h"

#include <common/base64.h>
#include <common/bytes.h>
#include <common/error_bytes.h>
#include <common/text.h>
#include <serialize/errors.h>
#include <serialize/value_text.h>
#include <xml/document.h>
#include <xml/escape.h>
#include <xml/tag.h>

#include <stdexcept>

namespace Serialization
{
namespace
{

class XMLPacketSerializer final : public Serializer
{
public:
  explicit XMLPacketSerializer(uint32_t filterId) : FilterId(filterId) {}

  void Write(const TagInfo& tag, bool value) override { WriteValue(tag, int{value}); }
  void Write(const TagInfo& tag, uint8_t value) override { WriteValue(tag, value); }
  void Write(const TagInfo& tag, const Common::GUID& value) override { WriteValue(tag, value); }
  void Write(const TagInfo& tag, const Common::Error& value) override { WriteValue(tag, value); }
  void Write(const TagInfo& tag, const String& value) override { WriteValue(tag, value); }
  void Write(const TagInfo& tag, uint32_t value) override { WriteValue(tag, value); }
  void Write(const TagInfo& tag, double value) override { WriteValue(tag, value); }
  void Write(const TagInfo& tag, uint64_t value) override { WriteValue(tag, value); }
  void Write(const TagInfo& tag, int32_t value) override { WriteValue(tag, value); }
  void Write(const TagInfo& tag, int64_t value) override { WriteValue(tag, value); }
  void Write(const TagInfo& tag, const std::string& value) override { WriteValue(tag, value); }
  void Write(const TagInfo& tag, int16_t value) override { WriteValue(tag, value); }
  void Write(const TagInfo& tag, uint16_t value) override { WriteValue(tag, value); }
  void Write(const TagInfo& tag, const Common::Bytes& value) override { WriteValue(tag, value); }
  void Write(const TagInfo& tag, const SharedBuffer& value) override { WriteValue(tag, value.View()); }

  void Finish(Common::Bytes& packet) override
  {
    const std::string text = TakePacket();
    packet.assign(text.begin(), text.end());
  }

  SharedBuffer Finish() override
  {
    const std::string text = TakePacket();
    SharedBuffer packet{boost::shared_array<uint8_t>(new uint8_t[text.size()]), text.size()};
    std::copy(text.begin(), text.end(), packet.Data.get());
    return packet;
  }

  TagInfo GetCurrentTag() override { return OpenTags.empty() ? TagInfo() : TagInfo{OpenTags.back()}; }

  void BeginTag(const TagInfo& tag) override
  {
    if (tag.Name.empty())
      return;
    if (IsFiltered(tag))
    {
      ++SkippedTags;
      return;
    }
    // The element and the traits within it.
    RequireReadable(tag.Name, OpenTags.size() + 1 + TraitLevels(tag));
    OpenTags.push_back(tag.Name);
    Packet.append("<").append(tag.Name);
    if (tag.Version != 0)
      AppendAttribute(VersionAttribute, std::to_string(IsTarget(tag) ? tag.TargetVersion : tag.Version));
    Packet += '>';
  }

  void EndTag(const TagInfo& tag) override
  {
    if (tag.Name.empty())
      return;
    if (SkippedTags != 0)
      --SkippedTags;
    else if (PacketUnit.Assert(!OpenTags.empty(), "!OpenTags.empty()"))
    {
      RequireReadable(tag.Name, OpenTags.size() + TraitLevels(tag));
      if (HasTraits(tag))
        AppendTraits(tag);
      AppendEndTag(tag.Name);
      OpenTags.pop_back();
    }
  }

  void SetUserValue(uint64_t value) override { UserValue = value; }
  uint64_t GetUserValue() override { return UserValue; }

private:
  /// What the deserializer could not read back is not written, nor any of it: a name that the loader does not read,
  /// and an element that lies, counting the packet's root, `levels` below it deeper than the loader reads.
  /// The error names the calling function and line.
  static void RequireReadable(std::string_view name, size_t levels, const char* function = __builtin_FUNCTION(),
                              uint32_t line = __builtin_LINE())
  {
    if (!IsXmlName(name) || levels >= MAX_XML_DEPTH)
      throw Common::Error(SERIALIZER_BAD_STRUCTURE, PacketUnit.At(line, function));
  }

  /// The levels that the block of traits adds below the element.
  static size_t TraitLevels(const TagInfo& tag)
  {
    if (!HasTraits(tag))
      return 0;
    const auto holdsAny = [](const TraitList& list) { return list && !list->empty(); };
    return holdsAny(tag.TraitList1) || holdsAny(tag.TraitList2) ? 2 : 1;
  }

  bool IsTarget(const TagInfo& tag) const { return FilterId != 0 && tag.TargetId == FilterId; }

  bool IsFiltered(const TagInfo& tag) const
  {
    return SkippedTags != 0 || (FilterId != 0 && tag.TargetId != 0 && !IsTarget(tag));
  }

  template <typename Value>
  void WriteValue(const TagInfo& tag, const Value& value)
  {
    if (IsFiltered(tag))
      return;
    BeginTag(tag);
    Append(value);
    EndTag(tag);
  }

  void Append(std::integral auto number) { Packet += std::to_string(number); }
  void Append(double number) { Packet += FormatDouble(number); }
  void Append(const Common::GUID& guid) { Packet += Common::GuidToString(guid); }
  void Append(const String& text) { EscapeXmlUtf16(Packet, text, false); }
  void Append(const std::string& text) { EscapeXmlText(Packet, text); }
  void Append(Common::ByteView bytes) { Packet += Common::NarrowText(Common::Base64EncodeToString(bytes)); }

  void Append(const Common::Error& error)
  {
    uint32_t length = 0;
    const auto bytes = Common::SerializeError(error, length);
    Append(Common::ByteView(bytes.get(), length));
  }

  void AppendTraits(const TagInfo& tag)
  {
    BeginTag({TraitsElement});
    for (const TraitList& list : {tag.TraitList1, tag.TraitList2})
    {
      for (size_t i = 0; list && i < list->size(); ++i)
        AppendTrait((*list)[i]);
    }
    EndTag({TraitsElement});
  }

  void AppendTrait(const Trait& trait)
  {
    if (!trait.Name || !trait.Type || !trait.Value)
      throw std::logic_error("A trait has a null text.");
    // This blank and the first attribute's own make two, which is part of the format.
    Packet.append("<").append(TraitElement).append(" ");
    AppendAttribute(TraitNameAttribute, trait.Name);
    AppendAttribute(TraitTypeAttribute, trait.Type);
    Packet += '>';
    EscapeXmlText(Packet, trait.Value);
    AppendEndTag(TraitElement);
  }

  void AppendAttribute(std::string_view name, std::string_view value)
  {
    Packet.append(" ").append(name).append("=\"").append(value).append("\"");
  }

  void AppendEndTag(std::string_view name) { Packet.append("</").append(name).append(">"); }

  std::string TakePacket()
  {
    Packet += PacketEnd;
    return std::exchange(Packet, {});
  }

  std::string Packet{PacketStart};
  std::vector<std::string> OpenTags;
  const uint32_t FilterId;
  uint64_t UserValue = 0;
  /// How many tags are open from the outermost filtered one inward.
  size_t SkippedTags = 0;
};

} // namespace

std::unique_ptr<Serializer> CreateXMLPacketSerializer(uint32_t /*reserved*/, uint32_t filterId)
{
  return std::make_unique<XMLPacketSerializer>(filterId);
}

} // namespace Serialization
