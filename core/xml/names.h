// The one rule for the names of elements and attributes, which the loader reads and the writers keep to.
#pragma once

#include "byte_set.h"

namespace Xml
{

inline constexpr ByteSet NameStart = ByteSet().WithRange('A', 'Z').WithRange('a', 'z').With("_:");
inline constexpr ByteSet NameRest = NameStart.WithRange('0', '9').With(".-");

} // namespace Xml
