// A registry in directories of the caller's choice.
#pragma once

#include <common/registry/registry.h>

namespace Common::Registry
{

/// As CreateRegistry. `base` holds the machine's keys, and those of the user too when `home` is empty.
Error CreateRegistryIn(std::unique_ptr<RegKey>& key, uint32_t root, const String& base, const String& home);
/// As KeyFilePath, for such a registry.
String KeyFilePathIn(uint32_t root, std::u16string_view path, const String& base, const String& home);

} // namespace Common::Registry
