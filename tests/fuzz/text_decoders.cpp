// The decoders take any input, and what they accept survives being encoded again.
#include "require.h"

#include <common/base64.h>
#include <common/bytes.h>
#include <common/guid.h>
#include <common/number_text.h>
#include <common/text.h>

using namespace Common;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string_view narrow = AsText({data, size});
  const String wide = WidenNarrowText(narrow);

  if (String decoded; Utf8ToUtf16(decoded, narrow.data(), narrow.size()))
    Require(ToUtf16(ToUtf8(decoded)) == decoded, "clean UTF-8 survives");
  // An odd last byte is left out: 5 bytes give 2 units.
  const String units = ByteReader({data, size}).ReadUtf16(size / 2);
  // The conversion ends at the first NUL, so the expected text is cut there too. Without one, find
  // gives npos and substr keeps everything.
  Require(ToUtf16(ToUtf8(units)) == units.substr(0, units.find(u'\0')), "any UTF-16 survives");

  if (const auto bytes = TryBase64Decode(wide))
    Require(TryBase64Decode(Base64EncodeToString(*bytes)) == bytes, "Base64 survives");

  for (const uint32_t radix : {10, 16})
  {
    // Both start at 0, so that they also agree when both parsers refuse the text and leave them
    // alone.
    uint64_t fromNarrow = 0;
    uint64_t fromWide = 0;
    Require(ParseUInt64(fromNarrow, narrow, radix) == ParseNumberW(fromWide, wide, radix) && fromNarrow == fromWide,
            "narrow and wide numbers agree");
  }

  // The view has no NUL at its end, which c_str() needs, hence the copy.
  if (GUID guid, again; ParseGuid(guid, std::string(narrow).c_str()))
    Require(ParseGuid(again, GuidToString(guid).c_str()) && again == guid, "a GUID survives");
  return 0;
}
