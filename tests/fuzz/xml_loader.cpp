// Any bytes load or fail in the same way however reads split them, and what loads survives being saved in either form:
// exactly, but for the white space that indentation adds beside children.
#include "require.h"

#include <xml/documents.h>

#include <xml/binary.h>

#include <algorithm>

namespace
{

using namespace Testing;

bool FitsBinaryForm(const xml_tag& tag)
{
  return tag.Attributes.size() <= UINT8_MAX &&
         std::all_of(tag.Children.begin(), tag.Children.end(), [](auto& child) { return FitsBinaryForm(*child); });
}

/// Indentation adds white space beside children.
bool SameButForMixedText(const XmlDocument& one, const XmlDocument& other)
{
  return one->Name == other->Name && one->Attributes == other->Attributes &&
         (!one->Children.empty() || one->Text == other->Text) &&
         std::equal(one->Children.begin(), one->Children.end(), other->Children.begin(), other->Children.end(),
                    SameButForMixedText);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string_view input = Common::AsText({data, size});
  const LoadResult result = Load(input);
  const std::string outcome = result.Outcome();
  Require(Load(input, 1 + size % 7).Outcome() == outcome, "short reads change nothing");
  Require(result.Line >= 1 && result.Line <= size + 1 && result.Column >= 1, "the position lies in the input");
  if (!result.Loaded || !result.Document)
    return 0;

  const std::string binary = Save(result.Document, XML_SAVE_BINARY);
  Require(!FitsBinaryForm(*result.Document) || Load(binary).Outcome() == outcome, "the binary form loses nothing");

  const LoadResult bare = Load(Save(result.Document, 0));
  const LoadResult indented = Load(Save(result.Document, XML_SAVE_INDENT | XML_SAVE_BYTE_ORDER_MARK));
  // Only the binary form can hold names that text cannot.
  if (!input.starts_with(BINARY_XML_MAGIC))
  {
    Require(bare.Loaded && indented.Loaded, "what was saved loads");
    Require(bare.Outcome() == outcome, "an unformatted save comes back as it was, mixed content included");
    Require(SameButForMixedText(result.Document, indented.Document), "names, attributes and leaves come back");
  }
  return 0;
}
