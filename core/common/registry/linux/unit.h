// What all files of the registry raise their errors with.
#pragma once

#include <common/error_kind.h>
#include <common/registry/errors.h>

namespace Common::Registry
{

inline constexpr SourceUnit Unit{"core/common/registry/linux/reg_linux"};

inline constexpr ErrorKind<char16_t, const char16_t*> RegistryKeyErrorRecord{"Key,$module"};
inline constexpr ErrorKind<char16_t, const char16_t*> RegistryValueErrorRecord{"Value,$module"};

inline Error MakeRegistryKeyError(const char16_t* path, ErrorLocation location)
{
  return RegistryKeyErrorRecord.Make(REG_KEY_NOT_FOUND, path, location);
}

inline Error MakeRegistryValueError(CodedMessage message, const char16_t* name, ErrorLocation location)
{
  return RegistryValueErrorRecord.Make(message, name, location);
}

} // namespace Common::Registry
