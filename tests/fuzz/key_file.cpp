// Whatever a key file holds, all that it lists can be read, and a value that is set in it is there when the file is
// opened again.
#include "require.h"

#include <registry/linux/roots.h>
#include <support/files.h>

#include <common/registry/helpers.h>
#include <common/text.h>

namespace
{

using namespace Common;

std::unique_ptr<RegKey> OpenKey(const Testing::TempDir& base)
{
  std::unique_ptr<RegKey> users;
  std::unique_ptr<RegKey> key;
  Require(!Registry::CreateRegistryIn(users, HKEY_USERS, ToUtf16(base.Path()), {}).Failed() &&
            !users->OpenSubkey(u"K", key).Failed(),
          "the key opens");
  return key;
}

/// Reads every value on and below the key.
size_t Count(RegKey& key, const RegistryValueData& wanted)
{
  size_t count = 0;
  for (const auto values = key.CreateValueIterator(); values->IsValid(); values->Next())
  {
    RegistryValueData data;
    count += !values->Get()->GetValue(data).Failed() && data == wanted;
  }
  for (const auto subkeys = key.CreateKeyIterator(); subkeys->IsValid(); subkeys->Next())
    count += Count(*subkeys->Get(), wanted);
  return count;
}

/// Follows the first subkeys down, which no namesake can hide.
std::unique_ptr<RegKey> Innermost(std::unique_ptr<RegKey> key)
{
  const auto subkeys = key->CreateKeyIterator();
  return subkeys->IsValid() ? Innermost(subkeys->Get()) : std::move(key);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const Testing::TempDir base("/dev/shm");
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  Testing::WriteFile(base / "Users/K.config", content);
  const RegistryValueData written = WidenNarrowText(content);
  Require(size == 0 || Count(*OpenKey(base), written) == 0, "no value holds the whole file");

  std::unique_ptr<RegValue> value;
  if (Innermost(OpenKey(base))->CreateValue(u"probe", value).Failed())
    return 0;
  Require(!value->SetValue(written).Failed(), "a value can be set");
  value.reset();
  Require(Count(*OpenKey(base), written) == 1, "the value was written");
  return 0;
}
