// What the readers and the writer of the binary form share.
#pragma once

#include <common/source_unit.h>
#include <xml/document.h>

#include <algorithm>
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
  /// Counts a copy of the name of an element or, with `ofAttribute`, of an attribute, once the document has given
  /// `bytesSoFar` bytes after its version, and tells whether the tree may still take it.
  bool Copy(std::string_view name, bool ofAttribute, uint64_t bytesSoFar)
  {
    // The copy of a name that fits into the string object itself takes no memory of its own, and the node of an
    // attribute with such a name costs at most 56 times the two bytes that it takes in the file. A longer name costs
    // the block that the allocator gives its copy, and its attribute the node of the map besides. The sizes are fixed,
    // and not the library's, so that every build refuses the same files.
    constexpr size_t inlineBytes = 15;
    // A colour, three links, the name's string object and the value's, in a block of 112 bytes.
    constexpr size_t attributeNodeBytes = 112;
    if (name.size() > inlineBytes)
      Charged += AllocatedBytes(name.size() + 1) + (ofAttribute ? attributeNodeBytes : 0);
    return Charged <= XML_NAME_ALLOWANCE || Charged <= MAX_XML_NAME_AMPLIFICATION * bytesSoFar;
  }

private:
  /// What a request of `bytes` takes from a heap that keeps 8 bytes of its own in each block, in blocks of 16 and of
  /// at least 32.
  static constexpr uint64_t AllocatedBytes(uint64_t bytes)
  {
    constexpr uint64_t overhead = 8;
    constexpr uint64_t alignment = 16;
    constexpr uint64_t smallest = 32;
    return std::max(smallest, (bytes + overhead + alignment - 1) / alignment * alignment);
  }

  uint64_t Charged = 0;
};

} // namespace Xml
