// MD5 (RFC 1321), for keys and names. It is no protection against an attacker.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Common
{

struct Md5Context
{
  uint32_t State[4];
  uint64_t Count;    ///< Of the bytes hashed so far.
  uint8_t Block[64]; ///< The bytes that do not fill a block yet.
};

using Md5Digest = std::array<uint8_t, 16>;

void Md5Init(Md5Context& context);
void Md5Update(Md5Context& context, const void* bytes, size_t length);
/// Wipes the context afterwards.
void Md5Final(Md5Context& context, Md5Digest& digest);

} // namespace Common
