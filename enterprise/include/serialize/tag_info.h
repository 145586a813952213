// What serializers and deserializers share: the description of a tag, and the buffer that packets travel in.
#pragma once

#include <common/types.h>

#include <boost/shared_array.hpp>

#include <memory>

namespace Serialization
{

/// A note that is written into a packet and never read back. The texts are not copied, and none may be null. Name and
/// Type are not escaped either, so they must not hold a double quote, "<" or "&".
struct Trait
{
  const char* Name;
  const char* Type;
  const char* Value;
};

using TraitList = std::shared_ptr<std::vector<Trait>>;

struct TagInfo
{
  /// An XML name. A tag without one has no element of its own, and stands for the enclosing one.
  std::string Name{};
  /// 0 is not written; a reader then sees the version of the enclosing tag.
  uint64_t Version = 0;
  /// For writing only: a deserializer cannot leave a tag that has either.
  TraitList TraitList1{};
  TraitList TraitList2{};
  /// For reading: the element must be the next one, and is not searched for among its siblings.
  bool StrictOrder = false;
  /// Unless 0, serializers with another filter leave the tag out, with all that is nested in it.
  uint32_t TargetId = 0;
  /// Replaces a Version that is not 0, for the serializer whose filter is TargetId.
  uint64_t TargetVersion = 0;
};

/// The tags "ClassID" and "Object".
const TagInfo& ClassIdTag();
const TagInfo& ObjectTag();

struct SharedBuffer
{
  boost::shared_array<uint8_t> Data;
  uint64_t Size = 0;

  Common::ByteView View() const { return {Data.get(), Size}; }
};

} // namespace Serialization
