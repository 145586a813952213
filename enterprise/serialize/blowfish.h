// Blowfish in 64-bit cipher feedback mode, under the key and the initialisation vector of this build.
#pragma once

#include <common/types.h>

namespace Serialization
{

/// Every call starts afresh from the initialisation vector.
Common::Bytes BlowfishCfb64Transform(Common::ByteView bytes, bool encrypt);

} // namespace Serialization
