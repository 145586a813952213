/*
 * Checks by tables how a URI's text is split and unescaped, that the text survives cloning and the
 * removal of a fragment, and which texts are refused.
 */
#include <support/errors.h>

#include <network/ssl/errors.h>
#include <network/ssl/uri.h>

#include <common/text.h>

namespace
{

using namespace Network;
using namespace Testing;

// Empty parts stay visible between the bars: "ab|h|||" has a scheme and an authority and nothing
// else.
std::string Parts(const Uri& uri)
{
  return Common::ToUtf8(uri.Scheme() + u'|' + uri.Authority() + u'|' + uri.Path() + u'|' + uri.Query() + u'|' +
                        uri.Fragment());
}

TEST(Uri, SplitsIntoPartsAndDropsItsFragment)
{
  const struct
  {
    const char16_t* Text;
    const char* Parts;
    // Defaults to Text, for rows where removing the fragment changes nothing.
    const char16_t* WithoutFragment = Text;
  } cases[] = {
    {u"", "file||||"},
    {u"/etc/a.pem#1", "file||/etc/a.pem#1||"},
    {u"D:\\a\\b.pem", "file||D:\\a\\b.pem||"},
    {u"x://h", "file||x://h||"},
    {u"://", "||||"},
    {u"ab://h#f", "ab|h#f|||"},
    {u"ab://h/", "ab|h|||"},
    {u"file:////etc/%41#", "file||/etc/%41||"},
    {u"file:///a%3fb%3F%23%25%2541%%3?c%3F#d%23", "file||a?b?#%%41%%3|c%3F|d%23",
     u"file:///a%3fb%3F%23%25%2541%%3?c%3F"},
    {u"a%3Fb", "file||a%3Fb||"},
    {u"ab://h/%2U%2S%3f%3", "ab|h|%2U%2S?%3||"},
    {u"file:///etc/certs#0123", "file||etc/certs||0123", u"file:///etc/certs"},
    {u"Ab://h/p?q=1?#f#g", "Ab|h|p|q=1?|f#g", u"Ab://h/p?q=1?"},
    {u"ab://h/a#b?c", "ab|h|a#b|c|"},
  };
  // Unescaping a path takes one pass: %2541 gives %41, not A.
  for (const auto& c : cases)
  {
    const auto uri = CreateUri(c.Text);
    // Cloned before the fragment goes and checked afterwards, so the clone must not follow the
    // change.
    const auto clone = uri->Clone();
    uri->RemoveFragment();
    EXPECT_EQ(Parts(*clone), c.Parts);
    EXPECT_EQ(clone->ToString(), c.Text);
    EXPECT_EQ(uri->ToString(), c.WithoutFragment);
    EXPECT_EQ(uri->Fragment(), u"");
  }
}

TEST(Uri, FileUriGivesItsPathBack)
{
  for (const char16_t* path : {u"/a?b#c", u"q%3Fx", u"%", u"d/%25"})
  {
    const auto uri = CreateFileUri(path);
    EXPECT_EQ(uri->Path(), path);
    EXPECT_EQ(CreateUri(uri->ToString().c_str())->Path(), path);
  }
  // Left unescaped, ? and # would end the path when it is parsed again. The fourth slash is the
  // path's own.
  EXPECT_EQ(CreateFileUri(u"/a?b#c%")->ToString(), u"file:////a%3Fb%23c%25");
}

TEST(Uri, SchemeNeedsTwoSlashes)
{
  for (const char16_t* text : {u"ab:/h", u"ab:h", u"ab:", u":"})
  {
    const auto error = ThrownBy([&] { CreateUri(text); });
    ASSERT_THAT(error, testing::AllOf(FailsWith(0x30406), RaisedAt("UriImpl")));
    EXPECT_EQ(error.Head()->Text(), text);
  }
  EXPECT_THROW(CreateUri(nullptr), std::logic_error);
}

} // namespace
