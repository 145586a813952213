// Reads back the packets of <serialize/serializer.h>.
//
//   const auto deserializer = Serialization::CreateXMLPacketDeserializer(packet.data(), packet.size(), 1);
//   const Serialization::DeserializerTagScope server(*deserializer, {"Server"});
//   deserializer->Read({"Host"}, host);
//   if (deserializer->GetSubjectVersion() >= 2)
//     deserializer->Read({"Port"}, port);
//
// Failures are thrown as Common::Error, with the codes of <serialize/errors.h>. One thread at a time uses an object.
#pragma once

#include <common/dynamic_caster.h>
#include <common/error.h>
#include <common/guid.h>
#include <serialize/errors.h>
#include <serialize/tag_info.h>

namespace Serialization
{

class Deserializer : public Common::DynamicCasterImpl
{
public:
  /// Each enters the tag, converts its text and leaves it. An integer that does not fit keeps its low bits, and a text
  /// that is no integer reads as 0. A text that is no double or no GUID leaves `value` unchanged. A narrow text ends
  /// at its first NUL. The tag must have no trait lists, even if it was written with some: the value is still read,
  /// but a safe assertion fails and the deserializer stays inside that element.
  virtual void Read(const TagInfo& tag, bool& value) = 0;
  virtual void Read(const TagInfo& tag, uint8_t& value) = 0;
  virtual void Read(const TagInfo& tag, Common::GUID& value) = 0;
  virtual void Read(const TagInfo& tag, Common::Error& value) = 0;
  virtual void Read(const TagInfo& tag, String& value) = 0;
  virtual void Read(const TagInfo& tag, uint32_t& value) = 0;
  virtual void Read(const TagInfo& tag, double& value) = 0;
  virtual void Read(const TagInfo& tag, uint64_t& value) = 0;
  virtual void Read(const TagInfo& tag, int32_t& value) = 0;
  virtual void Read(const TagInfo& tag, int64_t& value) = 0;
  virtual void Read(const TagInfo& tag, std::string& value) = 0;
  virtual void Read(const TagInfo& tag, int16_t& value) = 0;
  virtual void Read(const TagInfo& tag, uint16_t& value) = 0;
  virtual void Read(const TagInfo& tag, Common::Bytes& value) = 0;
  virtual void Read(const TagInfo& tag, SharedBuffer& value) = 0;

  /// Only the name of the next child by position, which is empty when none is left.
  virtual TagInfo GetCurrentTag() = 0;

  /// Enters the next child if it has the tag's name, and otherwise the first one that has. Each call uses up one
  /// position, even when it fails, so an element can be entered only as many times as it has children.
  virtual void StartReadMetaInfo(const TagInfo& tag) = 0;
  /// Leaves the element that was entered last.
  virtual void FinishReadMetaInfo(const TagInfo& tag) = 0;

  /// The version of the innermost entered element that has one, or else the start version.
  virtual uint64_t GetSubjectVersion() = 0;
};

/// Stays inside a tag while it lives.
class DeserializerTagScope
{
public:
  DeserializerTagScope(Deserializer& deserializer, TagInfo tag);
  DeserializerTagScope(const DeserializerTagScope&) = delete;
  DeserializerTagScope& operator=(const DeserializerTagScope&) = delete;
  /// A Common::Error from leaving the tag is traced instead of thrown.
  ~DeserializerTagScope() noexcept(false);

  /// Leaves the tag early, and lets any error through.
  void Close();

private:
  Deserializer& Source;
  const TagInfo Tag;
  bool Done = false;
};

/// Takes text or binary XML, and does not keep `data`. Bytes that do not load fail a safe assertion, and give a
/// deserializer whose every Read throws SERIALIZER_NO_DATA.
std::unique_ptr<Deserializer> CreateXMLPacketDeserializer(const void* data, uint64_t size, uint64_t startVersion);

} // namespace Serialization
