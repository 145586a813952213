// Any bytes can be walked as a packet, with every element read as every type, and raise only the deserializer's errors.
#include "require.h"

#include <serialize/packets.h>

#include <serialize/obscurer.h>

#include <cmath>

namespace
{

using namespace Serialization;
using namespace Testing;

// Writes the value under the name V into a new packet and reads it back. The comparison uses ==,
// so a NaN, which never equals itself, must be kept out by the caller.
template <typename Value>
void RequireSurvives(const Value& value)
{
  const auto serializer = CreateXMLPacketSerializer(0, 0);
  serializer->Write({"V"}, value);
  Require(ReadAs<Value>(*Open(Finish(*serializer)), {"V"}) == value, "what was read can be written and read again");
}

// The types are tried from left to right, and the first read that throws skips the rest.
template <typename... Values>
void RewriteAs(Deserializer& packet)
{
  (RequireSurvives(ReadAs<Values>(packet, {})), ...);
}

void ReadElement(Deserializer& packet)
{
  // A missing value ends only the reads of this element; its children are still walked below.
  try
  {
    Unobscure(ReadAs<String>(packet, {}));
    if (!std::isnan(ReadAs<double>(packet, {})))
      RewriteAs<double>(packet);
    RewriteAs<bool, uint8_t, int16_t, uint16_t, int32_t, uint32_t, int64_t, uint64_t, Common::GUID, String, std::string,
              Common::Bytes>(packet);
    static_cast<void>(ReadAs<Common::Error>(packet, {}));
  }
  catch (const Common::Error& error)
  {
    Require(error.Code() == SERIALIZER_NO_DATA, "a value can only be missing");
  }

  // The current tag is asked for again after each child, so the loop relies on the closed scope
  // having moved past it. An empty name means that no child is left.
  for (TagInfo next = packet.GetCurrentTag(); !next.Name.empty(); next = packet.GetCurrentTag())
  {
    DeserializerTagScope scope(packet, next);
    Require(packet.GetSubjectVersion() != 0, "there is always a version");
    ReadElement(packet);
    scope.Close();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  ReadElement(*CreateXMLPacketDeserializer(data, size, 1));
  return 0;
}
