// The text form in which a key file stores a value's data.
#pragma once

#include <common/error.h>
#include <common/registry/value_data.h>

namespace Common::Registry
{

/// The "type" attribute for this data.
std::u16string_view GetTypeName(const RegistryValueData& data);

/// The element's text for this data, with the quotes around it.
String Serialize(const RegistryValueData& data);

Error Deserialize(std::u16string_view type, std::u16string_view stored, RegistryValueData& data);

} // namespace Common::Registry
