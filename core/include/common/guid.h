// 128-bit identifiers and their text, as in "6B29FC40-CA47-1067-B31D-00DD010662DA".
#pragma once

#include <cstdint>
#include <string>

namespace Common
{

struct GUID
{
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};

  bool operator==(const GUID&) const = default;
};

std::string GuidToString(const GUID& guid);

/// Takes exactly the form that GuidToString writes, in either case, and nothing before or after it. False leaves
/// `guid` unchanged.
bool ParseGuid(GUID& guid, const char* text);

} // namespace Common
