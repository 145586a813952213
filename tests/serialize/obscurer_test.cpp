#include "obscurer_settings.h"

#include <common/bytes.h>
#include <serialize/obscurer.h>

#include <gtest/gtest.h>

namespace
{

using namespace Serialization;
using namespace std::literals;

TEST(Obscurer, IsBlowfishCfbOverThePrefixAndTheText)
{
  if (Common::AsText(ObscurerKey) != "korvane-dev-key!\0"sv || Common::AsText(ObscurerIv) != "dev-only\0"sv ||
      ObscurerPrefix != u"korvane-dev"sv)
    GTEST_SKIP() << "the expected texts hold only for the development settings";

  // Made with Python's cryptography package.
  EXPECT_EQ(Obscure(u""), u"lYpoHtuuvBZYi9B76HtT4E5hNFdBqQ==");
  EXPECT_EQ(Obscure(u"p\u00E4ss \u20AC"), u"lYpoHtuuvBZYi9B76HtT4E5hNFdBqVJj66u2HouO2wJ9Pw==");
}

TEST(Obscurer, AnyTextComesBack)
{
  for (const String& text : {u""s, u"x"s, u"\0\xD800\xFFFF"s, String(1000, u'\u20AC')})
    EXPECT_EQ(CreateBlowfishObscurer()->Unobscure(Obscure(text)), text);
}

TEST(Obscurer, SkipsWhiteSpaceAndHighBytesAndDoesNotCheckThePrefix)
{
  String obscured = Obscure(u"text");
  obscured[0] = obscured[0] == u'A' ? u'B' : u'A';
  obscured[35] += 0x100;
  obscured.insert(5, u" \r\n\t");
  EXPECT_EQ(Unobscure(obscured), u"text");
}

TEST(Obscurer, MalformedInputGivesTheEmptyText)
{
  const String obscured = Obscure(u"text");
  ASSERT_EQ(obscured.size(), 40U);
  for (const String& bad :
       {u""s, obscured + u"*", obscured.substr(0, 39), obscured.substr(0, 36), obscured.substr(0, 8)})
    EXPECT_EQ(Unobscure(bad), u"");
}

} // namespace
