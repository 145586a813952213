/*
 * Keeps a key's type and its DER in one buffer, the type as a 32-bit number in front.
 */
#include <network/ssl/certificate.h>

#include <common/bytes.h>

namespace Network
{

KeyDataImpl::KeyDataImpl(const void* der, size_t size, uint32_t type)
  : Blob(Common::ByteWriter().Write<uint32_t>(type).WriteBytes(Common::AsBytes(der, size)).Take())
{}

bool KeyDataImpl::GetDer(Common::Bytes& der) const
{
  // Without a blob there is nothing to cut, and `der` stays untouched.
  if (Blob.empty())
    return false;
  der.assign(Blob.begin() + sizeof(KeyType), Blob.end());
  return true;
}

uint32_t KeyDataImpl::GetType() const
{
  return Common::ByteReader(Blob).Read<uint32_t>();
}

void KeyDataImpl::GetBlob(Common::Bytes& blob) const
{
  blob = Blob;
}

} // namespace Network
