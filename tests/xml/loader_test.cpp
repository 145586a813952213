/*
 * Feeds text to the XML loader through the in-memory file of documents.h and compares the outcome
 * as one string: the tree in the notation of Describe, or the line and column of the failure. Most
 * tests go through ExpectOutcomes, which repeats each case with several read sizes. The later ones
 * cover long input, a failing file, reuse of a result and the depth limit shared by loading and
 * saving.
 */
#include "documents.h"

#include <gtest/gtest.h>

namespace
{

using namespace Testing;
using namespace std::literals;

// Both members are views, so a string put together for a case must live until ExpectOutcomes
// returns, as a temporary in its argument list does.
struct Case
{
  std::string_view Xml;
  std::string_view Outcome;
};

void ExpectOutcomes(std::initializer_list<Case> cases)
{
  for (const Case& c : cases)
  {
    // One byte at a time splits each token and UTF-8 sequence at each possible place, while 1000
    // hands over these short inputs whole. The outcome must not depend on it.
    for (const size_t step : {1, 2, 3, 7, 1000})
      EXPECT_EQ(Load(c.Xml, step).Outcome(), c.Outcome) << c.Xml << ", read " << step << " bytes at a time";
  }
}

TEST(XmlLoader, TakesTheMarkupOfItsSubset)
{
  ExpectOutcomes({
    {"<a/>", "a('')"},
    {"\uFEFF<?xml version='1.0'?>\n<!DOCTYPE\ta SYSTEM 'b'> <!-- -- ---><a></a\n>\r\n", "a('')"},
    {"<_a:1.-b z = \"it's\"y='say \"hi\" >'/>", "_a:1.-b[y='say \"hi\" >'][z='it's']('')"},
    {"<a>]]> > <?b ?? ?></a>", "a(']]> >')"},
    {"<a/><!-- never ends", "a('')"},
  });
}

TEST(XmlLoader, FoldsWhiteSpace)
{
  // White space is dropped at the start and end of an element and otherwise shrinks to one space,
  // even across a comment. Spaces from references are exempt: in "<a> &#32; &#32;</a>" the first
  // plain space goes, and the two references with the plain one between them make three.
  ExpectOutcomes({
    {"<a>\n\t<b/>\n\t<c></c>\n</a>", "a('' b('') ' ' c('') '')"},
    {"<a> x \r\n y </a>", "a('x y')"},
    {"<a>x <b> y </b> z<c/>w</a>", "a('x ' b('y') ' z' c('') 'w')"},
    {"<a>x<!-- c -->y <!-- c --> z</a>", "a('xy z')"},
    {"<a> &#32; &#32;</a>", "a('   ')"},
    {"<a v='  p \n q  ' w=' '/>", "a[v='p q'][w='']('')"},
  });
}

TEST(XmlLoader, KeepsWhiteSpaceInCDataAndWhereAskedTo)
{
  // CDATA loses its carriage returns, while preserved text keeps them. Children inherit xml:space,
  // but attribute values are folded regardless. After the self-closed preserving child the white
  // space that follows at once is kept whole, and then folding resumes.
  ExpectOutcomes({
    {"<a> <![CDATA[ p\r\n\tq\r]<&]]]></a>", R"(a(' p\000A\0009q]<&]'))"},
    {"<a>x <![CDATA[y]]> z</a>", "a('x y z')"},
    {"<a xml:space='preserve'>\r\n x <b v=' p  q'>  </b></a>",
     R"(a[xml:space='preserve']('\000D\000A x ' b[v='p q']('  ') ''))"},
    {"<a><b xml:space='preserve'/>  x  y </a>", "a('' b[xml:space='preserve']('') '  x y')"},
    {"<a><b xml:space='preserve'></b>x  y </a>", "a('' b[xml:space='preserve']('') 'x y')"},
    {"<a xml:space='preserved'> x </a>", "a[xml:space='preserved']('x')"},
    {"<a xml:space='preserve'> </a>\r\n", "a[xml:space='preserve'](' ')"},
  });
}

TEST(XmlLoader, DecodesReferencesAndUtf8)
{
  ExpectOutcomes({
    {"<a v='&lt;&gt;&amp;&quot;&apos;'/>", "a[v='<>&\"'']('')"},
    {"<a>&#0;&#xD800;&#65536;&#x10ffFF;&#00000000000065;</a>", R"(a('\0000\D800\D800\DC00\DBFF\DFFFA'))"},
    {"<a>\x7F\xC2\x80\xE0\xA0\x80\xED\x9F\xBF\xEF\xBF\xBD\xF0\x9F\x98\x80</a>",
     R"(a('\007F\0080\0800\D7FF\FFFD\D83D\DE00'))"},
  });
  // Each piece must fail where it starts, not where the fault shows. Columns count bytes: "<a>"
  // takes 3 and the accented letter 2, hence 1:6. The last number is 2^32 + 65, which would pass
  // for the letter A if it wrapped in 32 bits.
  for (const std::string bad : {"\x01",
                                "\x80",
                                "\xC0\x80",
                                "\xC2",
                                "\xC2z",
                                "\xE0\x9F\xBF",
                                "\xED\xA0\x80",
                                "\xEF\xBF\xBE",
                                "\xF0\x8F\xBF\xBF",
                                "\xF4\x90\x80\x80",
                                "\xF8\x88\x80\x80\x80",
                                "&nbsp;",
                                "&LT;",
                                "&lt",
                                "&#;",
                                "&#x;",
                                "&#X41;",
                                "&#65",
                                "&#x110000;",
                                "&#4294967361;"})
    ExpectOutcomes({{"<a>\xC3\xA9" + bad + "</a>", "fails at 1:6"}, {"<a v='" + bad + "'/>", "fails at 1:7"}});
}

TEST(XmlLoader, RejectsMalformedInputAndSaysWhere)
{
  // A tab moves the column to the next multiple of 8 plus 1. In the case that fails at 3:17 the
  // tab leads to 9, the space to 10 and the second tab to 17; "\r\n" counts as one line break. The
  // sv suffix keeps the zero byte in its case.
  ExpectOutcomes({
    {"", "fails at 1:1"},
    {" <!-- only -->\n", "fails at 2:1"},
    {"text", "fails at 1:1"},
    {"<a>", "fails at 1:4"},
    {"<a><b></a></b>", "fails at 1:7"},
    {"<a></a b>", "fails at 1:8"},
    {"<a/> <b/>", "fails at 1:6"},
    {"<a/> text", "fails at 1:6"},
    {"<a/>\0"sv, "fails at 1:5"},
    {"<a v='1' v='2'/>", "fails at 1:10"},
    {"<a v/>", "fails at 1:5"},
    {"<a v= 1/>", "fails at 1:5"},
    {"<a v='<'/>", "fails at 1:7"},
    {"<a 1='1'/>", "fails at 1:4"},
    {"<a / >", "fails at 1:4"},
    {"<a\xC3\xA9/>", "fails at 1:3"},
    {"<a>< b/></a>", "fails at 1:4"},
    {"<a><!ELEMENT></a>", "fails at 1:4"},
    {"<!DOCTYPEa><a/>", "fails at 1:1"},
    {"<!DOCTYPE a [ ]><a/>", "fails at 1:13"},
    {"<a><!-- \x02 --></a>", "fails at 1:9"},
    {"<a><![CDATA[x\n\x02]]></a>", "fails at 2:1"},
    {"<a>\r\n\n\t \t&</a>", "fails at 3:17"},
    {"\uFEFF<a>&</a>", "fails at 1:7"},
    {"\uFEFFBXML\1\1", "fails at 1:4"},
  });
}

TEST(XmlLoader, TokensAndPositionsOutliveTheReadBuffer)
{
  const std::string word(200'000, 'x');
  const std::string xml = std::string(100'000, '\n') + "<a>" + word + "</a>";
  EXPECT_EQ(Load(xml).Outcome(), "a('" + word + "')");
  EXPECT_EQ(Load(xml + "&").Outcome(), "fails at 100001:200008");
}

/// Scanning or moving the text again at each read would keep this test from ever ending.
TEST(XmlLoader, AHugeTextTakesLinearTime)
{
  constexpr size_t length = 8'000'000;
  // Steps of 16 bytes make about half a million reads, so work that grows with the text at each
  // read would add up to trillions of steps.
  const LoadResult result = Load("<a>" + std::string(length, 'x') + "</a>", 16);
  ASSERT_TRUE(result.Loaded);
  EXPECT_EQ(result.Document->Text[0].size(), length);
}

TEST(XmlLoader, FailsWithTheFileEvenWhenAllBytesArrived)
{
  TricklingFile file("<a/>");
  // The file is marked as failed up front, yet Read still delivers a complete document, so the
  // loader has to look at the state of the file as well as the markup.
  file.Fail(FILE_UNEXPECTED_END, {});
  EXPECT_FALSE(Load(file).Loaded);
}

TEST(XmlLoader, ReplacesTheOldTreeByWhatWasBuilt)
{
  LoadResult result = Load("<a><b>x</c>");
  // A failed load still hands over what it had built, with a text piece after each child, so that
  // Describe can walk it.
  EXPECT_EQ(Describe(*result.Document), "a('' b('x') '')");

  TricklingFile empty("");
  EXPECT_FALSE(LoadXmlDocument(result.Document, empty, result.Line, result.Column));
  EXPECT_EQ(result.Document, nullptr);
}

TEST(XmlDepth, IsLimitedForLoadingAndSavingButNotForDestroying)
{
  // It is destroyed when the test ends, which is the check on destruction: recursion through
  // 300000 levels could exhaust the stack.
  const XmlDocument abyss = Chain(300'000);
  for (const uint32_t form : {XML_SAVE_NO_DECLARATION, XML_SAVE_BINARY})
  {
    EXPECT_TRUE(Load(Save(Chain(1000), form)).Loaded);
    // An empty string means that the refused save left no partial output in the file.
    EXPECT_EQ(Save(Chain(1001), form), "");
    EXPECT_EQ(Save(abyss, form), "");
  }
  std::string deep;
  // This opens 1001 elements of 3 bytes each, so the first one past the limit starts at column
  // 3001.
  for (int level = 0; level <= 1000; ++level)
    deep += "<a>";
  EXPECT_EQ(Load(deep).Outcome(), "fails at 1:3001");
}

} // namespace
