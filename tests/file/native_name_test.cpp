/*
 * Converts file names to UTF-16 and back and expects the same bytes again, even where they are not
 * valid UTF-8. A byte that cannot be decoded becomes U+F800 plus its value, so FF becomes U+F8FF.
 * Real characters from U+F880 to U+F8FF are escaped byte by byte as well, or they would be
 * confused with such bytes on the way back.
 */
#include <file/native_name.h>

#include <gtest/gtest.h>

namespace
{

TEST(NativeName, EveryNameComesBackAsItWas)
{
  const std::pair<std::string, String> cases[] = {
    {"", u""},
    {"plain.txt", u"plain.txt"},
    {"\xC3\xA9t\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u00E9t\u20AC\U0001F600"},
    {"fo\xFF", u"fo\uF8FF"},
    {"a\xC3z", u"a\uF8C3z"},
    {"\xC3\xA9\xE2\x82", u"\u00E9\uF8E2\uF882"},   // Cut short.
    {"\xC0\xAF", u"\uF8C0\uF8AF"},                 // An overlong "/".
    {"\xED\xA0\x80", u"\uF8ED\uF8A0\uF880"},       // A surrogate.
    {"\xEF\xA2\x80", u"\uF8EF\uF8A2\uF880"},       // The real U+F880,
    {"\xEF\xA3\xBF", u"\uF8EF\uF8A3\uF8BF"},       // the real U+F8FF,
    {"\xEF\xA1\xBF\xEF\xA4\x80", u"\uF87F\uF900"}, // and their neighbours.
    {"\xEF\xBB\xBF\xEF\xBF\xBF", u"\uFEFF\uFFFF"},
  };
  for (const auto& [native, name] : cases)
  {
    EXPECT_EQ(FileNameFromNative(native), name);
    EXPECT_EQ(FileNameToNative(name), native);
  }
}

TEST(NativeName, TextThatHasNoBytesGivesNothing)
{
  // Unpaired surrogates have no UTF-8 form. One of them empties the whole result, even between
  // parts that could be converted.
  for (const char16_t* name : {u"\xD800", u"a\xDC00z", u"\u00E9\uF8FF\xD83D\uF8FF"})
    EXPECT_EQ(FileNameToNative(name), "");
}

} // namespace
