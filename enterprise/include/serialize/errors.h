// The errors that a deserializer throws.
#pragma once

#include <common/message.h>

namespace Serialization
{

/// The wanted element is not there, or the tag that is left is not the one that was entered. A serializer refuses with
/// it a tag that would give such a packet.
inline constexpr Common::CodedMessage SERIALIZER_BAD_STRUCTURE{0x9C0002, 10583};
/// A tag is entered or left in a packet that did not load.
inline constexpr Common::CodedMessage SERIALIZER_NO_META{0x9C0003, 10588};
/// A value is read from a packet that did not load, or its Base64 is malformed. Its text is not localised.
inline constexpr uint32_t SERIALIZER_NO_DATA = 0x9C0004;

} // namespace Serialization
