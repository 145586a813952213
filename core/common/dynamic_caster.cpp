/*
 * Looks a type name up in CastTable; null or unknown names give null.
 */
#include <common/dynamic_caster.h>

namespace Common
{

void* DynamicCasterImpl::Cast(const char* typeName)
{
  const auto entry = typeName ? CastTable.find(typeName) : CastTable.end();
  return entry != CastTable.end() ? entry->second : nullptr;
}

} // namespace Common
