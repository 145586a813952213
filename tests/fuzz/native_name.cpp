// Any bytes that can name an entry come back from UTF-16 as they were.
#include "require.h"

#include <common/bytes.h>
#include <file/native_name.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::string native(Common::AsText({data, size}));
  std::erase(native, '\0');
  Require(FileNameToNative(FileNameFromNative(native)) == native, "a native name survives");

  const String text = Common::ByteReader({data, size}).ReadUtf16(size / 2);
  const std::string encoded = FileNameToNative(text);
  Require(FileNameToNative(FileNameFromNative(encoded)) == encoded, "what any text encodes to survives");
  return 0;
}
