// The registry's error codes.
#pragma once

#include <common/message.h>

namespace Common
{

/// A key or value was to be created where the tree is fixed, or a predefined key to be deleted.
inline constexpr CodedMessage REG_NOT_SUPPORTED{0xBE0060, 10160};
inline constexpr CodedMessage REG_BAD_ROOT{0xBE0061, 10163};
/// The value has been deleted, or its stored text does not fit its type.
inline constexpr CodedMessage REG_BAD_VALUE{0xBE0062, 10158};
/// The stored type is none of the six.
inline constexpr CodedMessage REG_BAD_VALUE_DATA{0xBE0063, 10154};
inline constexpr CodedMessage REG_KEY_DELETED{0xBE0064, 10152};
inline constexpr CodedMessage REG_ITEM_DELETED{0xBE0065, 10155};
inline constexpr CodedMessage REG_CREATE_FAILED{0xBE0066, 10156};
inline constexpr CodedMessage REG_DELETE_FAILED{0xBE0068, 10159};
/// The wide parameter "Key" is the path as it was given.
inline constexpr CodedMessage REG_KEY_NOT_FOUND{0xBE0081, 10161};
/// The wide parameter "Value" is the name as it was given.
inline constexpr CodedMessage REG_VALUE_NOT_FOUND{0xBE0082, 10162};
inline constexpr CodedMessage REGISTRY_VALUE_NOT_TEXT{0xBE0083, 10197};

} // namespace Common
