// The fixed names in a packet, and what else its writer and its reader share.
#pragma once

#include <common/source_unit.h>
#include <serialize/tag_info.h>

namespace Serialization
{

inline constexpr Common::SourceUnit PacketUnit{"enterprise/serialize/xml_serializer"};

inline constexpr std::string_view PacketStart = "\xEF\xBB\xBF<XML_SERIALIZER>";
inline constexpr std::string_view PacketEnd = "</XML_SERIALIZER>";

inline constexpr char VersionAttribute[] = "version";
inline constexpr char TraitsElement[] = "traits";
inline constexpr char TraitElement[] = "trait";
inline constexpr char TraitNameAttribute[] = "name";
inline constexpr char TraitTypeAttribute[] = "type";

inline bool HasTraits(const TagInfo& tag)
{
  return tag.TraitList1 || tag.TraitList2;
}

} // namespace Serialization
