// Turns named, typed values into an XML packet, which <serialize/deserializer.h> reads back. See docs/formats.md.
//
//   const auto serializer = Serialization::CreateXMLPacketSerializer(0, 0);
//   {
//     const Serialization::SerializerTagScope server(*serializer, {.Name = "Server", .Version = 2});
//     serializer->Write({"Host"}, host);
//     serializer->Write({"Port"}, uint16_t{8080});
//   }
//   const Serialization::SharedBuffer packet = serializer->Finish();
//
// One thread at a time uses a serializer. It throws std::bad_alloc, std::logic_error for a trait with a null text, and
// a Common::Error of SERIALIZER_BAD_STRUCTURE, before it writes anything of the tag, for what the deserializer could
// not read back: a tag name that XML does not take (see IsXmlName in <xml/escape.h>), or a tag so deeply nested that
// it, or its traits, would lie more than MAX_XML_DEPTH levels deep, counting the packet's root.
#pragma once

#include <common/dynamic_caster.h>
#include <common/error.h>
#include <common/guid.h>
#include <serialize/tag_info.h>

namespace Serialization
{

class Serializer : public Common::DynamicCasterImpl
{
public:
  /// Each writes one element. A narrow text counts as Latin-1, and bytes must be fewer than 4 GiB.
  virtual void Write(const TagInfo& tag, bool value) = 0;
  virtual void Write(const TagInfo& tag, uint8_t value) = 0;
  virtual void Write(const TagInfo& tag, const Common::GUID& value) = 0;
  virtual void Write(const TagInfo& tag, const Common::Error& value) = 0;
  virtual void Write(const TagInfo& tag, const String& value) = 0;
  virtual void Write(const TagInfo& tag, uint32_t value) = 0;
  virtual void Write(const TagInfo& tag, double value) = 0;
  virtual void Write(const TagInfo& tag, uint64_t value) = 0;
  virtual void Write(const TagInfo& tag, int32_t value) = 0;
  virtual void Write(const TagInfo& tag, int64_t value) = 0;
  virtual void Write(const TagInfo& tag, const std::string& value) = 0;
  virtual void Write(const TagInfo& tag, int16_t value) = 0;
  virtual void Write(const TagInfo& tag, uint16_t value) = 0;
  virtual void Write(const TagInfo& tag, const Common::Bytes& value) = 0;
  virtual void Write(const TagInfo& tag, const SharedBuffer& value) = 0;
  /// A string literal would otherwise be written as true.
  void Write(const TagInfo& tag, const void* value) = delete;

  /// Hand out the packet, once. Tags that are still open are not closed.
  virtual void Finish(Common::Bytes& packet) = 0;
  virtual SharedBuffer Finish() = 0;

  /// Only the name of the innermost open tag, which is empty when none is open.
  virtual TagInfo GetCurrentTag() = 0;
  virtual void BeginTag(const TagInfo& tag) = 0;
  /// Writes the tag's traits and its end. Nothing checks that it is the tag that was begun, but its name and its traits
  /// are refused as in BeginTag.
  virtual void EndTag(const TagInfo& tag) = 0;

  /// A number that is kept for the caller, and not written.
  virtual void SetUserValue(uint64_t value) = 0;
  virtual uint64_t GetUserValue() = 0;
};

/// Keeps a tag open while it lives.
class SerializerTagScope
{
public:
  SerializerTagScope(Serializer& serializer, TagInfo tag);
  SerializerTagScope(const SerializerTagScope&) = delete;
  SerializerTagScope& operator=(const SerializerTagScope&) = delete;
  /// A Common::Error from ending the tag is traced instead of thrown.
  ~SerializerTagScope() noexcept(false);

  /// Ends the tag early, and lets any error through.
  void Close();

private:
  Serializer& Target;
  const TagInfo Tag;
  bool Done = false;
};

/// `filterId` is compared with each tag's TargetId; 0 writes all tags.
std::unique_ptr<Serializer> CreateXMLPacketSerializer(uint32_t reserved, uint32_t filterId);

} // namespace Serialization
