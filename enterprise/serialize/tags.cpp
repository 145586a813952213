#include <serialize/deserializer.h>
#include <serialize/serializer.h>

#include <common/trace.h>

#include <exception>

namespace Serialization
{
namespace
{

template <typename Scope>
void CloseFromDestructor(Scope& scope)
{
  try
  {
    scope.Close();
  }
  catch (const Common::Error& error)
  {
    Common::TraceError(Common::LEVEL_ERROR, error);
  }
  catch (const std::exception&)
  {
    // A second exception in flight would end the host's process.
    if (std::uncaught_exceptions() == 0)
      throw;
  }
}

} // namespace

const TagInfo& ClassIdTag()
{
  static const TagInfo tag{"ClassID"};
  return tag;
}

const TagInfo& ObjectTag()
{
  static const TagInfo tag{"Object"};
  return tag;
}

SerializerTagScope::SerializerTagScope(Serializer& serializer, TagInfo tag) : Target(serializer), Tag(std::move(tag))
{
  Target.BeginTag(Tag);
}

SerializerTagScope::~SerializerTagScope() noexcept(false)
{
  CloseFromDestructor(*this);
}

void SerializerTagScope::Close()
{
  if (!std::exchange(Done, true))
    Target.EndTag(Tag);
}

DeserializerTagScope::DeserializerTagScope(Deserializer& deserializer, TagInfo tag)
  : Source(deserializer), Tag(std::move(tag))
{
  Source.StartReadMetaInfo(Tag);
}

DeserializerTagScope::~DeserializerTagScope() noexcept(false)
{
  CloseFromDestructor(*this);
}

void DeserializerTagScope::Close()
{
  if (!std::exchange(Done, true))
    Source.FinishReadMetaInfo(Tag);
}

} // namespace Serialization
