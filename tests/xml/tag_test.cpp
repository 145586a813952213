/*
 * Checks the calls that edit an element in memory and those that read numbers from text. Trees
 * come from short XML or are built by hand, then changed and compared, often through Describe,
 * which prints text pieces and children in turn. The edits keep one text piece more than there are
 * children, so piece i stands before child i and the last piece behind the last child.
 */
#include "documents.h"

#include <gtest/gtest.h>

namespace
{

using namespace Testing;

TEST(XmlTag, InsertsAChildBesideTheGivenTextPiece)
{
  // The new empty piece takes index position, and the child index position - 1, or 0 at the start.
  // At 1 the texts become x, '', y and the children new, b.
  const char* expected[] = {"a('' new('') 'x' b('') 'y')", "a('x' new('') '' b('') 'y')",
                            "a('x' b('') 'y' new('') '')"};
  for (size_t position = 0; position < std::size(expected); ++position)
  {
    const XmlDocument root = Load("<a>x<b/>y</a>").Document;
    InsertChildTag(*root, position, std::make_unique<xml_tag>("new"));
    EXPECT_EQ(Describe(*root), expected[position]);
  }
}

TEST(XmlTag, AnElementWhoseChildrenGrewWithoutTextsIsMendedFirst)
{
  const auto grown = [] {
    XmlDocument root = Load("<a>x<b/>y</a>").Document;
    // Pushing straight into Children leaves two children with two pieces, one short of the three
    // they need.
    root->Children.push_back(std::make_unique<xml_tag>("c"));
    root->Children.back()->Parent = root.get();
    return root;
  };
  XmlDocument root = grown();
  AppendChildTag(*root, "new");
  EXPECT_EQ(Describe(*root), "a('x' b('') 'y' c('') '' new('') '')");

  root = grown();
  const std::unique_ptr<xml_tag> removed = RemoveChildTag(*root, root->Children.back().get());
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(Describe(*root), "a('x' b('') 'y')");

  root = grown();
  InsertChildTag(*root, 9, std::make_unique<xml_tag>("far"));
  EXPECT_EQ(Describe(*root), "a('x' b('') 'y' c('') '' far('') '')");

  // Texts beyond the last child are never written, and go.
  root = Load("<a>x<b/>y</a>").Document;
  root->Text.push_back(u"z");
  ASSERT_NE(RemoveChildTag(*root, root->Children[0].get()), nullptr);
  EXPECT_EQ(Describe(*root), "a('xy')");
}

TEST(XmlTag, RemovingAChildDropsOnlyTheBlankThatSetItApart)
{
  // Of two spaces in a row at the join one goes, a single space stays, and tabs are left alone.
  const struct
  {
    std::vector<String> Before;
    size_t Child;
    std::vector<String> After;
  } cases[] = {
    {{u"a ", u" b"}, 0, {u"a b"}},
    {{u"a  ", u""}, 0, {u"a "}},
    {{u"", u"  b"}, 0, {u" b"}},
    {{u"a\t", u"\tb"}, 0, {u"a\t\tb"}},
    {{u"a ", u"b"}, 0, {u"a b"}},
    {{u"a", u" b"}, 0, {u"a b"}},
    {{u"a ", u"", u"c"}, 0, {u"a ", u"c"}},
    {{u"a", u"", u" c"}, 1, {u"a", u" c"}},
  };
  for (const auto& c : cases)
  {
    xml_tag root("a");
    while (root.Text.size() < c.Before.size())
      AppendChildTag(root, "b");
    root.Text = c.Before;
    const xml_tag* child = root.Children[c.Child].get();

    EXPECT_EQ(RemoveChildTag(root, &root), nullptr);
    // The temporary owner dies with this statement, so child dangles afterwards.
    EXPECT_EQ(RemoveChildTag(root, child).get(), child);
    EXPECT_EQ(root.Text, c.After);
    EXPECT_EQ(root.Children.size() + 1, c.After.size());
  }
}

TEST(XmlTag, FindsTheFirstDirectChildAndTellsEmptyFromAbsent)
{
  const XmlDocument root = Load("<a e='' v='old'><bb><c/></bb><b/><b/></a>").Document;
  EXPECT_EQ(FindChildTag(*root, "b"), root->Children[1].get());
  EXPECT_EQ(FindChildTag(*root, "c"), nullptr);

  SetTagAttribute(*root, "v", u"new");
  EXPECT_EQ(root->getString("v", u"default"), u"new");
  EXPECT_EQ(root->getString("e", u"default"), u"");
  EXPECT_EQ(root->getString("absent", u"default"), u"default");
}

TEST(XmlTag, NumbersWrapClampOrReadAsZero)
{
  // 2^32 + 1 keeps its low 32 bits.
  EXPECT_EQ(TextToInt32(u"4294967297"), 1);
  EXPECT_EQ(TextToUInt32(u"-1"), UINT32_MAX);
  EXPECT_EQ(TextToInt64(u" 12abc"), 12);
  EXPECT_EQ(TextToInt64(u"9223372036854775808"), INT64_MAX);
  EXPECT_EQ(TextToUInt64(u"9223372036854775808"), uint64_t{1} << 63);
  EXPECT_EQ(TextToUInt64(u"0x10"), 0U);
  // Only the low byte of each unit counts: 0x34 and 0x32 are the digits 4 and 2.
  EXPECT_EQ(TextToUInt64(u"\u0134\u0232"), 42U);
}

} // namespace
