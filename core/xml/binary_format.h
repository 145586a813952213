// What the readers and the writer of the binary form share.
#pragma once

#include <common/source_unit.h>

namespace Xml
{

inline constexpr Common::SourceUnit BinaryUnit{"core/xml/binary"};

/// Version 1 counts an element's attributes and texts in advance; version 2 ends them with a mark.
inline constexpr uint8_t CountedVersion = 1;
inline constexpr uint8_t TerminatedVersion = 2;
inline constexpr uint8_t MinorVersion = 1;

/// A varint is a 32-bit number in groups of seven bits, the lowest first. A byte's top bit says that more follow.
inline constexpr uint32_t VarintGroupBits = 7;
inline constexpr uint8_t VarintContinues = 0x80;

} // namespace Xml
