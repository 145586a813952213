// Packets as text.
#pragma once

#include <common/bytes.h>
#include <serialize/deserializer.h>
#include <serialize/serializer.h>

namespace Testing
{

inline std::string Packet(std::string_view content)
{
  return "\xEF\xBB\xBF<XML_SERIALIZER>" + std::string(content) + "</XML_SERIALIZER>";
}

inline std::string Finish(Serialization::Serializer& serializer)
{
  return std::string(Common::AsText(serializer.Finish().View()));
}

inline std::unique_ptr<Serialization::Deserializer> Open(std::string_view packet, uint64_t startVersion = 1)
{
  return Serialization::CreateXMLPacketDeserializer(packet.data(), packet.size(), startVersion);
}

template <typename Value>
Value ReadAs(Serialization::Deserializer& deserializer, const Serialization::TagInfo& tag, Value value = {})
{
  deserializer.Read(tag, value);
  return value;
}

inline Serialization::TraitList Traits(std::initializer_list<Serialization::Trait> traits)
{
  return std::make_shared<std::vector<Serialization::Trait>>(traits);
}

} // namespace Testing
