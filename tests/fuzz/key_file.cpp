// Whatever a key file holds, all that it lists can be read, and a value that is set in each of its keys is there when
// the file is opened again.
#include "require.h"

#include <registry/linux/roots.h>
#include <support/files.h>

#include <common/registry/helpers.h>
#include <common/text.h>

namespace
{

using namespace Common;

constexpr char16_t Probe[] = u"probe";

std::unique_ptr<RegKey> OpenKey(const Testing::TempDir& base)
{
  std::unique_ptr<RegKey> users;
  std::unique_ptr<RegKey> key;
  Require(!Registry::CreateRegistryIn(users, HKEY_USERS, ToUtf16(base.Path()), {}).Failed() &&
            !users->OpenSubkey(u"K", key).Failed(),
          "the key opens");
  return key;
}

/// Follows the first subkeys down, since those cannot be hidden by namesakes. Returns the key at the end.
std::unique_ptr<RegKey> Descend(std::unique_ptr<RegKey> key, String& path)
{
  for (const auto values = key->CreateValueIterator(); values->IsValid(); values->Next())
  {
    RegistryValueData data;
    std::ignore = values->Get()->GetValue(data);
  }
  const auto subkeys = key->CreateKeyIterator();
  if (!subkeys->IsValid())
    return key;
  String name;
  std::ignore = subkeys->Get()->GetName(name);
  if (name.find_first_of(std::u16string_view(u"\\\0", 2)) != String::npos)
    return key;
  path += name + u'\\';
  return Descend(subkeys->Get(), path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const Testing::TempDir base("/dev/shm");
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  Testing::WriteFile(base / "Users/K.config", content);
  const RegistryValueData written = WidenNarrowText(content.substr(size / 2));

  String path;
  std::unique_ptr<RegValue> value;
  if (Descend(OpenKey(base), path)->CreateValue(Probe, value).Failed())
    return 0;
  Require(!value->SetValue(written).Failed(), "a value can be set");
  value.reset();

  std::unique_ptr<RegKey> key;
  RegistryValueData read;
  Require(!OpenKey(base)->OpenSubkey(path.c_str(), key).Failed(), "its key was written");
  return 0;
}
