/*
 * Checks how a tree is written as text or binary XML, from layout and escaping to refused trees
 * and full disks. Tests save a tree under some flags and compare the bytes, or load them again and
 * compare the result with the tree. Saves without indentation must load back equal, comments
 * aside, while indented ones may change the text beside children. Saving reports failure through
 * the error kept on the file, so the tests fetch it with TakeError after the call.
 */
#include "documents.h"

#include <support/errors.h>

#include <xml/escape.h>

#include <random>

namespace
{

using namespace Testing;
using namespace std::literals;
using testing::AllOf;

constexpr uint32_t Bare = XML_SAVE_NO_DECLARATION;
constexpr uint32_t Indented = XML_SAVE_NO_DECLARATION | XML_SAVE_INDENT;

class SmallDisk final : public o_file
{
public:
  explicit SmallDisk(uint64_t room) : Room(room) {}

  // The inner assignment runs first: with room for 5 and a size of 8, done becomes 5 and Room 0.
  // The minimum keeps the unsigned Room from wrapping, and the short count is the only sign of a
  // full disk given here.
  void Write(const void*, uint64_t size, uint64_t& done) override { Room -= done = std::min(size, Room); }
  void Flush() override { ++Flushes; }

  uint64_t Room;
  int Flushes = 0;
};

TEST(XmlWriter, FlagsChooseTheFrame)
{
  const XmlDocument document = Load("<a><b/></a>").Document;
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";
  EXPECT_EQ(Save(document, 0), declaration + "<a><b/></a>\r\n");
  EXPECT_EQ(Save(document, 3), "\xEF\xBB\xBF" + declaration + "<a>\r\n\t<b />\r\n</a>\r\n");
  EXPECT_EQ(Save(document, 4), "<a><b/></a>\r\n");
  // With the binary bit set, the bits for indentation and byte order mark change nothing. The sv
  // suffix keeps the zero bytes, at the first of which a plain C string would end.
  EXPECT_EQ(Save(document, 11), "BXML\1\1\0\1a\0\2\0\1\1b\0\1\0\0"sv);
}

TEST(XmlWriter, TurnsTheBlanksAroundChildrenIntoLineBreaks)
{
  const struct
  {
    const char* Source;
    const char* Bare;
    const char* Indented;
  } cases[] = {
    {"<a/>", "<a/>", "<a>\r\n</a>"},
    {"<a>x</a>", "<a>x</a>", "<a>\r\n\tx\r\n</a>"},
    {"<a b='1' ab='2' a='3'><b><c>x</c> <d/></b></a>", "<a a=\"3\" ab=\"2\" b=\"1\"><b><c>x</c>\r\n<d/></b></a>",
     "<a a=\"3\" ab=\"2\" b=\"1\">\r\n\t<b>\r\n\t\t<c>x</c>\r\n\t\t<d />\r\n\t</b>\r\n</a>"},
    {"<a>x <b/> y<c/>z</a>", "<a>x\r\n<b/>\r\ny<c/>z</a>", "<a>\r\n\tx\r\n\t<b />\r\n\ty\r\n\t<c />\r\n\tz\r\n</a>"},
    {"<a>&#32;x<b/>&#32; <c/>&#32;</a>", "<a>&#32;x<b/>&#32;\r\n<c/>&#32;</a>",
     "<a>\r\n\t&#32;x\r\n\t<b />\r\n\t&#32;\r\n\t<c />\r\n\t&#32;\r\n</a>"},
  };
  for (const auto& c : cases)
  {
    const XmlDocument document = Load(c.Source).Document;
    // Bare alone is the flag constant, and c.Bare the expected text.
    EXPECT_EQ(Save(document, Bare), c.Bare + "\r\n"s);
    EXPECT_EQ(Save(document, Indented), c.Indented + "\r\n"s);
  }
}

TEST(XmlWriter, KeepsWhatPreservesWhiteSpaceAndEveryLoneBlank)
{
  // Under xml:space="preserve" indentation adds no line breaks and only changes "<c/>" to "<c />",
  // also in elements further down. The text right behind a preserving child is special too: in
  // "</p> y <q/>" the first blank becomes &#32;, while the one before q may still turn into a line
  // break.
  const struct
  {
    const char* Source;
    const char* Bare;
    const char* Indented;
  } cases[] = {
    {"<r xml:space='preserve'>a <c/></r>", "<r xml:space=\"preserve\">a <c/></r>",
     "<r xml:space=\"preserve\">a <c /></r>"},
    {"<r xml:space='preserve'><c/> b</r>", "<r xml:space=\"preserve\"><c/> b</r>",
     "<r xml:space=\"preserve\"><c /> b</r>"},
    {"<r xml:space='preserve'>\r\n <c>\t&lt;&amp;>\"&#1;</c>  <d><e/>\n</d> </r>",
     "<r xml:space=\"preserve\">\r\n <c>\t&lt;&amp;>\"&#1;</c>  <d><e/>\n</d> </r>",
     "<r xml:space=\"preserve\">\r\n <c>\t&lt;&amp;>\"&#1;</c>  <d><e />\n</d> </r>"},
    {"<r xml:space='preserve'> </r>", "<r xml:space=\"preserve\"> </r>", "<r xml:space=\"preserve\"> </r>"},
    {"<r xml:space='preserve'/>", "<r xml:space=\"preserve\"/>", "<r xml:space=\"preserve\" />"},
    // Only this element keeps white space, and the run right behind it.
    {"<r><p xml:space='preserve'> x\n</p> y <q/><p xml:space='preserve'/> <q/><p xml:space='preserve'/></r>",
     "<r><p xml:space=\"preserve\"> x\n</p>&#32;y\r\n<q/><p xml:space=\"preserve\"/>&#32;<q/><p "
     "xml:space=\"preserve\"/></r>",
     "<r>\r\n\t<p xml:space=\"preserve\"> x\n</p>&#32;y\r\n\t<q />\r\n\t<p xml:space=\"preserve\" />&#32;<q "
     "/>\r\n\t<p xml:space=\"preserve\" /></r>"},
    {"<r><p xml:space='preserve'><c/></p><q/></r>", "<r><p xml:space=\"preserve\"><c/></p><q/></r>",
     "<r>\r\n\t<p xml:space=\"preserve\"><c /></p><q />\r\n</r>"},
    // A blank that a line break would stand for, where the loader drops the line break.
    {"<r>&#32;<c/>&#32;</r>", "<r>&#32;<c/>&#32;</r>", "<r>\r\n\t&#32;<c />\r\n\t&#32;\r\n</r>"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.Source);
    const LoadResult source = Load(c.Source);
    ASSERT_TRUE(source.Loaded);
    const std::string bare = Save(source.Document, Bare);
    EXPECT_EQ(bare, c.Bare + "\r\n"s);
    EXPECT_EQ(Load(bare).Outcome(), source.Outcome());
    // Only the bytes are compared here, since an indented save need not load back with the same
    // texts.
    EXPECT_EQ(Save(source.Document, Indented), c.Indented + "\r\n"s);
  }

  // Made in memory, with the pieces that the blank rule would turn into line breaks.
  const XmlDocument document = Chain(2);
  document->Text = {u" ", u" "};
  EXPECT_EQ(Save(document, Bare), "<a>&#32;<a/>&#32;</a>\r\n");
  SetTagAttribute(*document, "xml:space", u"preserve");
  EXPECT_EQ(Save(document, Bare), "<a xml:space=\"preserve\"> <a/> </a>\r\n");
  // With the root preserving, even the indented form has to return both blanks unchanged.
  EXPECT_EQ(Load(Save(document, Indented)).Outcome(), Describe(*document));

  // A comment loads as nothing, so what follows it still stands right behind a preserving child.
  const XmlDocument commented = std::make_unique<xml_tag>("r");
  SetTagAttribute(AppendChildTag(*commented, "p"), "xml:space", u"preserve");
  AppendChildTag(*commented, "!--");
  AppendChildTag(*commented, "q");
  // Three children need four pieces. On loading, the comment vanishes and the empty piece before
  // it joins " y", whose blank then follows p directly and has to survive.
  commented->Text = {u"", u"", u" y", u""};
  EXPECT_EQ(Load(Save(commented, Bare)).Outcome(), "r('' p[xml:space='preserve']('') ' y' q('') '')");
}

/// A random tree of mixed content, with texts made of the units that the writer treats apart, and xml:space on and off
/// at any level.
void GrowRandomly(xml_tag& tag, std::mt19937& random, size_t depth)
{
  static const char* const names[] = {"a", "_", ":", "a.b-9", "xml:space", "Z:z", "a_name_of_more_than_15_bytes"};
  // Only the exact value "preserve" counts, so the list holds near misses in case and with a
  // trailing blank.
  static const char16_t* const values[] = {u"preserve", u"default", u"Preserve", u"preserve ", u""};
  // The space is listed three times to be drawn more often than the rest, which makes runs of
  // blanks likelier.
  static const char16_t* const units[] = {
    u" ",   u" ",    u" ",      u"\t",     u"\r",     u"\n",           u"a",      u"<",      u"&",     u">", u"\"",
    u"]]>", u"\r\n", u"\xFFFE", u"\xD800", u"\xDC00", u"\xD83D\xDE00", u"\u0000", u"\u0001", u"\u00E9"};
  const auto pick = [&](const auto& list) { return list[random() % std::size(list)]; };
  const auto text = [&] {
    String made;
    // A third of the texts are empty at once, and the others draw 0 to 5 units, so about 4 in 9
    // draw none.
    for (size_t length = random() % 3 == 0 ? 0 : random() % 6; length > 0; --length)
      made += pick(units);
    return made;
  };
  for (size_t attributes = random() % 3; attributes > 0; --attributes)
    tag.Attributes[random() % 2 ? "xml:space" : pick(names)] = random() % 2 ? String(pick(values)) : text();
  tag.Text[0] = text();
  // The depth limit ends the recursion: tags at depth 0 to 3 get up to three children, those at
  // depth 4 none.
  for (size_t children = depth < 4 ? random() % 4 : 0; children > 0; --children)
  {
    GrowRandomly(AppendChildTag(tag, pick(names)), random, depth + 1);
    // AppendChildTag has added the piece behind the new child, so back() is that piece and not the
    // one before it.
    tag.Text.back() = text();
  }
}

/// Indentation may change the text beside children, but not where white space is preserved.
bool SameButForIndentation(const xml_tag& saved, const xml_tag& loaded, bool preserving)
{
  // Once on, preserving stays on for the whole subtree, even below an element that says "default".
  preserving = preserving || saved.getString("xml:space") == u"preserve";
  // Texts may differ only where the element has children and nothing preserves white space. A leaf
  // has to keep its text exactly.
  return saved.Name == loaded.Name && saved.Attributes == loaded.Attributes &&
         ((!preserving && !saved.Children.empty()) || saved.Text == loaded.Text) &&
         std::equal(saved.Children.begin(), saved.Children.end(), loaded.Children.begin(), loaded.Children.end(),
                    [&](auto& one, auto& other) { return SameButForIndentation(*one, *other, preserving); });
}

TEST(XmlWriter, EverySaveOfMixedContentLoadsBack)
{
  // The fixed seed makes each run draw the same trees, so a failure can be repeated.
  std::mt19937 random(28);
  for (int round = 0; round < 3'000; ++round)
  {
    const XmlDocument document = std::make_unique<xml_tag>("r");
    GrowRandomly(*document, random, 0);
    const std::string tree = Describe(*document);
    SCOPED_TRACE(tree);
    // None of these sets bit 1, the indentation, so each has to give back the very same tree.
    for (const uint32_t flags : {0u, 2u, 4u, 6u, uint32_t{XML_SAVE_BINARY}})
      ASSERT_EQ(Load(Save(document, flags)).Outcome(), tree) << "flags " << flags;
    for (const uint32_t flags : {1, 3, 5, 7})
    {
      const LoadResult loaded = Load(Save(document, flags));
      // The check of Loaded comes first because a failed load may leave no document to
      // dereference.
      ASSERT_TRUE(loaded.Loaded && SameButForIndentation(*document, *loaded.Document, false))
        << "flags " << flags << ": " << loaded.Outcome();
    }
  }
}

TEST(XmlWriter, IndentsANodeFromItsLevel)
{
  const auto file = Common::CreateMemoryFile();
  // The node itself gets no indent and no final line break. Its child stands on level 3, hence
  // three tabs, and its end tag on level 2.
  WriteXmlNode(*Load("<a><b/></a>").Document, *file, 2);
  EXPECT_EQ(Contents(*file), "<a>\r\n\t\t\t<b />\r\n\t\t</a>");
}

TEST(XmlWriter, EscapesWhatTheLoaderWouldChange)
{
  // Blanks in a run alternate between raw and &#32;, so three become " &#32; " and no two raw ones
  // meet. A line feed may bring CDATA, as in the row with " <", but not beside a carriage return,
  // "]]>" or a lone surrogate, where references are used. DC00 before D800 is no pair, so both are
  // written as numbers.
  const struct
  {
    std::u16string_view Text;
    const char* InContent;
    // A row with two values expects the same result in an attribute as in content.
    const char* InAttribute = InContent;
  } cases[] = {
    {u"a b  c   d", "a b &#32;c &#32; d"},
    {u"  a ", "&#32; a&#32;"},
    {u" ", "&#32;"},
    {u"a\t \0b"sv, "a&#9; &#0;b"},
    {u"<&>'\"", "&lt;&amp;>'\"", "&lt;&amp;>'&quot;"},
    {u"\x7F\u00E9\u20AC\U0001F600", "\x7F\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
    {u"\xDC00\xD800\xFFFE\xFFFF", "&#56320;&#55296;&#65534;&#65535;"},
    {u" <\n\t\U0001F600", "<![CDATA[ <\r\n\t\xF0\x9F\x98\x80]]>", "&#32;&lt;&#10;&#9;\xF0\x9F\x98\x80"},
    {u"x\r\ny", "x&#13;&#10;y"},
    {u"]]>\n", "]]>&#10;"},
    {u"\n\xD800", "&#10;&#55296;"},
  };
  for (const auto& c : cases)
  {
    std::string content;
    std::string attribute;
    EscapeXmlUtf16(content, c.Text, false);
    EscapeXmlUtf16(attribute, c.Text, true);
    EXPECT_EQ(content, c.InContent);
    EXPECT_EQ(attribute, c.InAttribute);
  }
}

TEST(XmlWriter, AwkwardValuesComeBackEqual)
{
  // The 13 parts give 13 * 13 * 13 = 2,197 leaves. Joining them forms cases that no part holds
  // alone: D83D before DE00 makes a valid pair, in the other order two lone surrogates. The zero
  // character needs the s suffix to count as a unit.
  const String parts[] = {u"",       u" ",      u"x",      u"\n", u"\r",  u"\t",  u"\0"s,
                          u"\xD83D", u"\xDE00", u"\xFFFF", u"]",  u"]]>", u"<&\""};
  const XmlDocument document = std::make_unique<xml_tag>("a");
  for (const String& first : parts)
  {
    for (const String& second : parts)
    {
      for (const String& third : parts)
      {
        xml_tag& leaf = AppendChildTag(*document, "b");
        leaf.Attributes["v"] = leaf.Text[0] = first + second + third;
      }
    }
  }
  for (const uint32_t flags : {Bare, Indented})
  {
    const XmlDocument loaded = Load(Save(document, flags)).Document;
    ASSERT_EQ(loaded->Children.size(), document->Children.size());
    // Leaves are compared one by one because indentation may change the root's own text, but not
    // that of an element without children.
    for (size_t i = 0; i < loaded->Children.size(); ++i)
      ASSERT_EQ(Describe(*loaded->Children[i]), Describe(*document->Children[i]));
  }
}

TEST(XmlWriter, CommentsNeverHoldTwoDashesAndDoNotComeBack)
{
  const XmlDocument document = std::make_unique<xml_tag>("a");
  xml_tag& comment = AppendChildTag(*document, "!--");
  // Nothing can be escaped in a comment, so the text is altered instead: a zero-width space parts
  // each two dashes, the line feed becomes CR LF, and the lone surrogate U+FFFD. The child added
  // below is not written.
  comment.Text[0] = u"-a--->\n\xD800\U0001F600";
  AppendChildTag(comment, "ignored");

  const std::string xml = Save(document, Bare);
  EXPECT_EQ(xml, "<a><!-- -a-\u200B-\u200B->\r\n\uFFFD\U0001F600 --></a>\r\n");
  EXPECT_EQ(Load(xml).Outcome(), "a('')");
}

TEST(XmlWriter, WritesAsDeepAsLoadsAndRefusesALevelMore)
{
  for (const uint32_t flags : {0, 3})
  {
    const XmlDocument deepest = Chain(MAX_XML_DEPTH);
    // A comment loads as nothing, so it may stand below the deepest element.
    xml_tag* leaf = deepest.get();
    while (!leaf->Children.empty())
      leaf = leaf->Children[0].get();
    AppendChildTag(*leaf, "!--").Text[0] = u"note";
    const std::string xml = Save(deepest, flags);
    EXPECT_TRUE(Load(xml).Loaded) << flags;

    const auto file = Common::CreateMemoryFile();
    SaveXmlDocument(Chain(MAX_XML_DEPTH + 1), *file, flags);
    // The outer error tells that writing failed, and its cause tells why.
    EXPECT_THAT(file->TakeError(), AllOf(FailsWith(FILE_WRITE_FAILED), Because(FailsWith(FILE_NOT_SUPPORTED))))
      << flags;
  }
}

/// A root with 2,000 empty children, far more than a writer keeps in memory, and then `last`.
XmlDocument AfterManyChildren(const std::function<void(xml_tag&)>& last)
{
  XmlDocument document = std::make_unique<xml_tag>("r");
  for (int i = 0; i < 2'000; ++i)
    SetTagAttribute(AppendChildTag(*document, "child"), "attribute", u"value");
  last(AppendChildTag(*document, "last"));
  return document;
}

TEST(XmlWriter, ARefusedTreeLeavesNoByteInTheFile)
{
  // The returned lambda outlives the parameters, so it has to capture them by value.
  const auto named = [](std::string name, bool ofAttribute) {
    return [=](xml_tag& tag) {
      if (ofAttribute)
        SetTagAttribute(tag, name, u"");
      else
        AppendChildTag(tag, name);
    };
  };
  const auto manyAttributes = [](xml_tag& tag) {
    // The loop ends at 256 attributes, one more than a byte can count. The growing size gives each
    // a new name.
    while (tag.Attributes.size() <= UINT8_MAX)
      SetTagAttribute(tag, "a" + std::to_string(tag.Attributes.size()), u"");
  };
  // The last child stands on level 2.
  const auto deep = [](xml_tag& tag) {
    // From level 3 on this adds MAX_XML_DEPTH - 1 elements, so the last stands one level past the
    // limit.
    xml_tag* leaf = &tag;
    for (uint32_t level = 3; level <= MAX_XML_DEPTH + 1; ++level)
      leaf = &AppendChildTag(*leaf, "d");
  };
  const auto longNames = [](xml_tag& tag) {
    // Twenty names of an eighth of the allowance come to about 2.5 times the allowance. They are
    // all equal, so repeats have to count too.
    const std::string name(XML_NAME_ALLOWANCE / 8, 'n');
    for (int i = 0; i < 20; ++i)
      AppendChildTag(tag, name);
  };

  const struct
  {
    const char* What;
    std::function<void(xml_tag&)> Last;
    uint32_t Flags;
    Common::CodedMessage Reason = FILE_NOT_SUPPORTED;
    const char* RootName = "r";
  } cases[] = {
    {"1,001 levels", deep, 0},
    {"1,001 levels", deep, 3},
    {"1,001 levels", deep, XML_SAVE_BINARY},
    {"256 attributes", manyAttributes, XML_SAVE_BINARY},
    {"names beyond the budget", longNames, XML_SAVE_BINARY, FILE_MEMORY_LIMIT_EXCEEDED},
    {"a comment as the root", [](xml_tag&) {}, 3, FILE_NOT_SUPPORTED, "!--"},
    // Far more than a writer holds back, before the refusal.
    {"17 MiB, then 1,001 levels", [&](xml_tag& tag) { tag.Text[0] = String(17 << 20, u'x'), deep(tag); }, 0},
    {"17 MiB, then 1,001 levels", [&](xml_tag& tag) { tag.Text[0] = String(17 << 20, u'x'), deep(tag); },
     XML_SAVE_BINARY},
    {"17 MiB, then a name", [](xml_tag& tag) { tag.Text[0] = String(17 << 20, u'x'), AppendChildTag(tag, "1"); }, 3},
  };
  const std::string before = "what the file held before";
  const auto expectNothingWritten = [&](const XmlDocument& document, uint32_t flags, Common::CodedMessage reason) {
    const auto file = Common::CreateMemoryFile();
    Write(*file, before.data(), before.size());
    // Rewound to the start, the file would lose its old content to the first byte written, so an
    // early flush of the 2,000 good children could not go unseen.
    file->Rewind();
    SaveXmlDocument(document, *file, flags);
    EXPECT_THAT(file->TakeError(), AllOf(FailsWith(FILE_WRITE_FAILED), Because(FailsWith(reason))));
    EXPECT_EQ(Contents(*file), before);
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.What << ", flags " << c.Flags);
    XmlDocument document = AfterManyChildren(c.Last);
    // Renaming the root last leaves its children in place, so a comment as the root is refused
    // although they are well formed.
    document->Name = c.RootName;
    expectNothingWritten(document, c.Flags, c.Reason);
  }

  // Names that the loader does not read, of elements and of attributes. The binary form takes any.
  for (const std::string name : {"1a", "a b", "a>", "a\"", "", "\xC3\xA9", "a/", "-a", "a=", "a&", ".a", "a\x7F"})
  {
    for (const bool ofAttribute : {false, true})
    {
      SCOPED_TRACE(testing::Message() << '\'' << name << "' of " << (ofAttribute ? "an attribute" : "an element"));
      const XmlDocument document = AfterManyChildren(named(name, ofAttribute));
      for (const uint32_t flags : {0, 3})
        expectNothingWritten(document, flags, FILE_NOT_SUPPORTED);
      EXPECT_EQ(Load(Save(document, XML_SAVE_BINARY)).Outcome(), Describe(*document));
    }
  }
  // And those that it does, with what only a comment may hold below it.
  const XmlDocument document = std::make_unique<xml_tag>("_:a.b-1");
  SetTagAttribute(*document, ":Z9", u"");
  AppendChildTag(AppendChildTag(*document, "!--"), "1 not a name");
  EXPECT_EQ(Save(document, Bare), "<_:a.b-1 :Z9=\"\"><!--  --></_:a.b-1>\r\n");
}

TEST(XmlWriter, AFullDiskShowsOnTheFileWhereverItStrikes)
{
  const XmlDocument document = Load("<a><b>text</b></a>").Document;
  for (const uint32_t flags : {3, 8})
  {
    const size_t size = Save(document, flags).size();
    // Each room from 0 to size - 1 cuts the output at another byte, and room equal to size has to
    // succeed.
    for (size_t room = 0; room <= size; ++room)
    {
      SmallDisk disk(room);
      SaveXmlDocument(document, disk, flags);
      EXPECT_THAT(disk.TakeError(), room < size ? FailsWith(FILE_DISK_FULL) : Succeeds());
      // The flush happens once even after a failed write.
      EXPECT_EQ(disk.Flushes, 1);
    }
  }
}

TEST(XmlWriter, AnEmptyDocumentLeavesTheFileAlone)
{
  // With no room at all, a single byte written would show as an error.
  SmallDisk disk(0);
  SaveXmlDocument(nullptr, disk, 3);
  EXPECT_THAT(disk.TakeError(), Succeeds());
  EXPECT_EQ(disk.Flushes, 0);
}

} // namespace
