// Sets of bytes that are put together at compile time and asked with one look-up.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace Xml
{

class ByteSet
{
public:
  constexpr ByteSet With(std::string_view bytes) const { return Changed(bytes, true); }
  constexpr ByteSet Without(std::string_view bytes) const { return Changed(bytes, false); }

  constexpr ByteSet WithRange(uint8_t first, uint8_t last) const
  {
    ByteSet result = *this;
    for (size_t byte = first; byte <= last; ++byte)
      result.Members[byte] = true;
    return result;
  }

  constexpr bool Has(char byte) const { return Members[static_cast<uint8_t>(byte)]; }

private:
  constexpr ByteSet Changed(std::string_view bytes, bool member) const
  {
    ByteSet result = *this;
    for (const char byte : bytes)
      result.Members[static_cast<uint8_t>(byte)] = member;
    return result;
  }

  std::array<bool, 256> Members{};
};

} // namespace Xml
