/*
 * Reads registry values in a single call, so that a caller need not hold the handles in between.
 * The calls that take a root open it, then the path below it, then the value. The first error ends
 * the chain and is returned as it came.
 */
#include <common/registry/helpers.h>

namespace Common
{
namespace
{

constexpr SourceUnit Unit{"core/include/common/registry/helpers"};

} // namespace

// Leaves `text` as it was when the data holds another type.
bool RegistryValueAsString(const RegistryValueData& data, String& text)
{
  const String* held = boost::get<String>(&data);
  if (held)
    text = *held;
  return held != nullptr;
}

Error RegistryOpenAndRead(uint32_t root, const char16_t* path, std::unique_ptr<RegKey>& key, bool flag)
{
  std::unique_ptr<RegKey> rootKey;
  const Error error = CreateRegistry(rootKey, root, flag);
  return error.Failed() ? error : rootKey->OpenSubkey(path, key);
}

Error ReadRegistryValueRaw(RegKey& key, const char16_t* name, RegistryValueData& data, bool flag)
{
  std::unique_ptr<RegValue> value;
  const Error error = key.OpenValue(name, value, flag);
  return error.Failed() ? error : value->GetValue(data, flag);
}

Error ReadRegistryValueTyped(uint32_t root, const char16_t* path, const char16_t* name, RegistryValueData& data,
                             bool flag)
{
  std::unique_ptr<RegKey> key;
  // The key is opened with true whatever the caller passed; `flag` reaches only the reading of the
  // value.
  const Error error = RegistryOpenAndRead(root, path, key, true);
  return error.Failed() ? error : ReadRegistryValueRaw(*key, name, data, flag);
}

Error RegistryReadValue(RegKey& key, const char16_t* name, String& text, bool flag)
{
  RegistryValueData data;
  if (Error error = ReadRegistryValueRaw(key, name, data, flag); error.Failed())
    return error;
  // The value was read but is no string, which gets its own error so that it is not mistaken for a
  // missing value.
  return RegistryValueAsString(data, text) ? Error() : Error(REGISTRY_VALUE_NOT_TEXT, Unit.Here());
}

Error RegistryReadValue(uint32_t root, const char16_t* path, const char16_t* name, String& text, bool flag)
{
  std::unique_ptr<RegKey> key;
  const Error error = RegistryOpenAndRead(root, path, key, true);
  return error.Failed() ? error : RegistryReadValue(*key, name, text, flag);
}

} // namespace Common
