#include <serialize/obscurer.h>

#include "blowfish.h"
#include "obscurer_settings.h"

#include <common/base64.h>
#include <common/bytes.h>
#include <common/source_unit.h>
#include <common/text.h>
#include <common/tls.h>
#include <xml/tag.h>

namespace Serialization
{
namespace
{

constexpr Common::SourceUnit Unit{"enterprise/serialize/obscurer"};
constexpr std::u16string_view Prefix = ObscurerPrefix;

class BlowfishObscurer final : public Obscurer
{
public:
  String Obscure(const String& text) override
  {
    const Common::Bytes encryptedData = EncryptBytes(Common::ByteWriter().WriteUtf16(Prefix).WriteUtf16(text).Take());
    Unit.Assert(!encryptedData.empty(), "!encryptedData.empty()");
    return Common::Base64EncodeToString(encryptedData);
  }

  String Unobscure(const String& text) override
  {
    const Common::Bytes plain =
      DecryptBytes(Common::Base64DecodeToBytes(Common::WidenNarrowText(Common::NarrowText(text))));
    const size_t units = plain.size() / sizeof(char16_t);
    if (plain.size() % sizeof(char16_t) != 0 || units <= Prefix.size())
      return {};
    return Common::ByteReader(plain).ReadUtf16(units).substr(Prefix.size());
  }

  Common::Bytes EncryptBytes(const Common::Bytes& bytes) override { return BlowfishCfb64Transform(bytes, true); }
  Common::Bytes DecryptBytes(const Common::Bytes& bytes) override { return BlowfishCfb64Transform(bytes, false); }
};

class ObscurerHolder
{
public:
  ~ObscurerHolder() { Common::Tls::Free(Slot); }

  Obscurer& Current()
  {
    auto* own = static_cast<Obscurer*>(Common::Tls::Get(Slot));
    return own ? *own : Default;
  }

private:
  const uint32_t Slot = Common::Tls::Alloc(nullptr);
  BlowfishObscurer Default;
};

OUTLIVES_STATICS ObscurerHolder Holder;

} // namespace

std::unique_ptr<Obscurer> CreateBlowfishObscurer()
{
  return std::make_unique<BlowfishObscurer>();
}

Obscurer& GetCurrentObscurer()
{
  return Holder.Current();
}

String Obscure(const String& text)
{
  return GetCurrentObscurer().Obscure(text);
}

String Unobscure(const String& text)
{
  return GetCurrentObscurer().Unobscure(text);
}

} // namespace Serialization
