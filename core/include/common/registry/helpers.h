// Reading one registry value in one call.
//
//   String port;
//   if (!Common::RegistryReadValue(Common::HKEY_LOCAL_MACHINE, u"Software\\Korvane\\Web", u"Port", port).Failed())
//     ...
//
// Each returns the first failure as it is, and then leaves its output alone. Those that take a root read the file as
// it is at that moment.
#pragma once

#include <common/registry/registry.h>

namespace Common
{

/// False when `data` holds anything but a text.
bool RegistryValueAsString(const RegistryValueData& data, String& text);

/// Opens a key below a root.
Error RegistryOpenAndRead(uint32_t root, const char16_t* path, std::unique_ptr<RegKey>& key, bool flag = false);

/// Read a value of any type.
Error ReadRegistryValueRaw(RegKey& key, const char16_t* name, RegistryValueData& data, bool flag = false);
Error ReadRegistryValueTyped(uint32_t root, const char16_t* path, const char16_t* name, RegistryValueData& data,
                             bool flag = false);

/// Read a text. A value of another type is REGISTRY_VALUE_NOT_TEXT.
Error RegistryReadValue(RegKey& key, const char16_t* name, String& text, bool flag = false);
Error RegistryReadValue(uint32_t root, const char16_t* path, const char16_t* name, String& text, bool flag = false);

} // namespace Common
