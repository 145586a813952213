/*
 * Computes an MD5 digest piece by piece. Md5Init must come first; Md5Update then gathers bytes
 * into a block and has HashBlock mix each full one into the state. Md5Final pads, writes the
 * digest and wipes the context, which needs Md5Init before another use.
 */
#include <common/md5.h>

#include <common/bytes.h>

#include <bit>
#include <cstring>

namespace Common
{
namespace
{

constexpr size_t BlockSize = sizeof(Md5Context::Block);

/// The integer part of 2^32 * |sin(step + 1)|.
constexpr uint32_t Sines[64] = {
  0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
  0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
  0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
  0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
  0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
  0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
  0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
  0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391,
};

// A row for each round of 16 steps, whose four shifts repeat.
constexpr int Shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

void HashBlock(Md5Context& context)
{
  uint32_t words[16];
  ByteReader reader(context.Block);
  for (uint32_t& word : words)
    word = reader.Read<uint32_t>();

  // These are copies, since the old state is added back after the last step.
  auto [a, b, c, d] = context.State;
  for (int step = 0; step < 64; ++step)
  {
    const int round = step / 16;
    const uint32_t mixed[] = {(b & c) | (~b & d), (b & d) | (c & ~d), b ^ c ^ d, c ^ (b | ~d)};
    // Step 20 is in round 1 and takes word (5 * 20 + 1) % 16 = 5, rotated by 5.
    const int word[] = {step, 5 * step + 1, 3 * step + 5, 7 * step};
    const uint32_t sum = a + mixed[round] + Sines[step] + words[word[round] % 16];
    // Shifts the roles along: a takes the old d, d the old c, and c the old b. The sum is computed
    // beforehand because it needs the old values.
    a = std::exchange(d, std::exchange(c, b));
    b += std::rotl(sum, Shifts[round][step % 4]);
  }
  context.State[0] += a;
  context.State[1] += b;
  context.State[2] += c;
  context.State[3] += d;
}

} // namespace

void Md5Init(Md5Context& context)
{
  context = {{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476}, 0, {}};
}

void Md5Update(Md5Context& context, const void* bytes, size_t length)
{
  for (const uint8_t byte : AsBytes(bytes, length))
  {
    context.Block[context.Count++ % BlockSize] = byte;
    if (context.Count % BlockSize == 0)
      HashBlock(context);
  }
}

void Md5Final(Md5Context& context, Md5Digest& digest)
{
  // Taken before padding, which also raises Count.
  const auto bitCount = Pack(context.Count * 8);
  Md5Update(context, "\x80", 1);
  // After 3 message bytes and the 0x80, zeros run from 4 to 56, and the 8 length bytes complete
  // the block.
  while ((context.Count + bitCount.size()) % BlockSize != 0)
    Md5Update(context, "", 1);
  Md5Update(context, bitCount.data(), bitCount.size());

  digest = Pack(context.State[0], context.State[1], context.State[2], context.State[3]);
  explicit_bzero(&context, sizeof(context));
}

} // namespace Common
