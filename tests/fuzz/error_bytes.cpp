// Any bytes read as an error chain whose every parameter can be asked for, and which survives being written again.
#include "require.h"

#include <common/error_bytes.h>

#include <string>

namespace
{

/// Writing asks each record for its text and for every parameter that it lists.
Common::Bytes Rewrite(Common::ByteView input)
{
  Common::Error error;
  Common::DeserializeError(error, input.data(), input.size());
  uint32_t length = 0;
  const auto bytes = Common::SerializeError(error, length);

  // The copy makes this clone the outer record, which then stands without the original.
  Common::Error copy = error;
  error.AddPosixError(EIO);
  if (copy.Failed())
  {
    const Common::ErrorLocation& at = copy.Head()->Location;
    const std::string file = at.File ? at.File : "-";
    const std::string function = at.Function ? at.Function : "-";
    Require(error.Head()->Text() == copy.Head()->Text(), "a clone has the same text");
    copy = {};
    const Common::ErrorLocation& cloned = error.Head()->Location;
    Require(file == (cloned.File ? cloned.File : "-") && function == (cloned.Function ? cloned.Function : "-"),
            "a clone keeps its location");
  }
  return {bytes.get(), bytes.get() + length};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const Common::Bytes written = Rewrite({data, size});
  Require(Rewrite(written) == written, "what was written reads back the same");
  return 0;
}
