// The EVP interface has Blowfish only in the legacy provider, and loading that would change the host's whole process.
// The deprecated functions need no provider.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "blowfish.h"

#include "obscurer_settings.h"

#include <openssl/blowfish.h>

namespace Serialization
{
namespace
{

BF_KEY BlowfishSetKey(Common::ByteView key)
{
  BF_KEY schedule;
  BF_set_key(&schedule, static_cast<int>(key.size()), key.data());
  return schedule;
}

Common::Bytes BlowfishCfb64(const BF_KEY& schedule, Common::ByteView bytes, bool encrypt)
{
  uint8_t feedback[BF_BLOCK];
  std::copy_n(ObscurerIv, BF_BLOCK, feedback);
  int position = 0;
  Common::Bytes result(bytes.size());
  BF_cfb64_encrypt(bytes.data(), result.data(), static_cast<long>(bytes.size()), &schedule, feedback, &position,
                   encrypt ? BF_ENCRYPT : BF_DECRYPT);
  return result;
}

} // namespace

Common::Bytes BlowfishCfb64Transform(Common::ByteView bytes, bool encrypt)
{
  return bytes.empty() ? Common::Bytes() : BlowfishCfb64(BlowfishSetKey(ObscurerKey), bytes, encrypt);
}

} // namespace Serialization
