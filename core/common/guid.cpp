#include <common/guid.h>

#include <common/source_unit.h>

#include <algorithm>
#include <cstdio>

namespace Common
{
namespace
{

constexpr SourceUnit Unit{"core/common/guid"};

constexpr char Format[] = "%08X-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X";

} // namespace

std::string GuidToString(const GUID& guid)
{
  char text[36 + 1];
  const uint8_t* tail = guid.Data4;
  std::snprintf(text, sizeof(text), Format, guid.Data1, guid.Data2, guid.Data3, tail[0], tail[1], tail[2], tail[3],
                tail[4], tail[5], tail[6], tail[7]);
  return text;
}

bool ParseGuid(GUID& guid, const char* text)
{
  if (!Unit.Assert(text != nullptr, "t", 88))
    return false;

  GUID parsed;
  unsigned tail[8];
  if (std::sscanf(text, Format, &parsed.Data1, &parsed.Data2, &parsed.Data3, &tail[0], &tail[1], &tail[2], &tail[3],
                  &tail[4], &tail[5], &tail[6], &tail[7]) != 11)
    return false;
  std::copy(std::begin(tail), std::end(tail), parsed.Data4);
  guid = parsed;
  return true;
}

} // namespace Common
