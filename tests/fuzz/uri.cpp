// Any text is refused, or is a URI whose parts make it up again.
#include "require.h"

#include <network/ssl/errors.h>
#include <network/ssl/uri.h>

#include <common/bytes.h>
#include <common/text.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
try
{
  // An overlong form decodes to a NUL, where the text that is handed over ends.
  const String decoded = Common::ToUtf16(Common::AsText({data, size}));
  const String text = decoded.substr(0, decoded.find(u'\0'));
  const auto uri = Network::CreateUri(text.c_str());
  Require(uri->ToString() == text, "the text is kept");

  std::u16string_view rest = text;
  const auto take = [&](std::u16string_view delimiter, const String& part) {
    if (!rest.starts_with(delimiter))
      return Require(part.empty(), "a part has its delimiter");
    Require(rest.substr(delimiter.size()).starts_with(part), "a part follows its delimiter");
    rest.remove_prefix(delimiter.size() + part.size());
  };
  if (uri->Path() != text)
  {
    take(u"", uri->Scheme());
    take(u"://", uri->Authority());
    // The path may hold escapes, which make its text longer. Its text ends where the query or the fragment begins.
    if (rest.starts_with(u'/'))
    {
      rest.remove_prefix(1);
      const auto path = rest.substr(0, rest.find(rest.find(u'?') != rest.npos ? u'?' : u'#'));
      Require(path == uri->Path() || (path.find(u'%') != path.npos && path.size() > uri->Path().size()),
              "the path is its text, with escapes decoded");
      rest.remove_prefix(path.size());
    }
    else
      Require(uri->Path().empty(), "a part has its delimiter");
    take(u"?", uri->Query());
    take(u"#", uri->Fragment());
    Require(rest.empty(), "nothing is left over");
  }

  Require(Network::CreateUri(Network::CreateFileUri(uri->Path())->ToString().c_str())->Path() == uri->Path(),
          "the address of a path gives the path back");

  uri->RemoveFragment();
  Require(text.starts_with(uri->Clone()->ToString()), "removing the fragment only cuts the text");
  return 0;
}
catch (const Common::Error& error)
{
  Require(error.Code() == Network::URI_INVALID, "bad text has its own code");
  return 0;
}
