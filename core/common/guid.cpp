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
constexpr size_t GuidTextLength = 36;

/// -1 for what is no hexadecimal digit.
int HexDigitValue(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
    return (c | 0x20) - 'a' + 10;
  return -1;
}

} // namespace

std::string GuidToString(const GUID& guid)
{
  char text[GuidTextLength + 1];
  const uint8_t* tail = guid.Data4;
  std::snprintf(text, sizeof(text), Format, guid.Data1, guid.Data2, guid.Data3, tail[0], tail[1], tail[2], tail[3],
                tail[4], tail[5], tail[6], tail[7]);
  return text;
}

bool ParseGuid(GUID& guid, const char* text)
{
  if (!Unit.Assert(text != nullptr, "t", 88))
    return false;

  // Exactly the form that GuidToString writes, in either case. A scan with the format would skip blanks, take a sign
  // or "0x", and read a group that is a digit short, so a malformed text would become another GUID.
  uint8_t bytes[16] = {};
  size_t digits = 0;
  for (size_t i = 0; i < GuidTextLength; ++i)
  {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23)
    {
      if (c != '-')
        return false;
      continue;
    }
    const int value = HexDigitValue(c);
    if (value < 0)
      return false;
    bytes[digits / 2] = static_cast<uint8_t>(bytes[digits / 2] << 4 | value);
    ++digits;
  }
  if (text[GuidTextLength] != '\0')
    return false;

  guid.Data1 = static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
  guid.Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  guid.Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  std::copy(bytes + 8, bytes + 16, guid.Data4);
  return true;
}

} // namespace Common
