// What the readers and the writer of the binary form share.
#pragma once

#include <common/source_unit.h>
#include <xml/document.h>

#include <string>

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

/// What a load may copy of names into the tree, counted alike by the reader and by the writer, which refuses what the
/// reader would.
class NameBudget
{
public:
  /// Counts a copy of the name once the document has given `bytesSoFar` bytes after its version, and tells whether
  /// the tree may still take it.
  bool Copy(std::string_view name, uint64_t bytesSoFar)
  {
    // The copy of a name that fits into the string object itself takes no memory of its own. The size is fixed, and
    // not the library's, so that every build refuses the same files.
    constexpr size_t inlineBytes = 15;
    if (name.size() > inlineBytes)
      Copied += name.size();
    return Copied <= XML_NAME_ALLOWANCE || Copied <= MAX_XML_NAME_AMPLIFICATION * bytesSoFar;
  }

private:
  uint64_t Copied = 0;
};

} // namespace Xml
