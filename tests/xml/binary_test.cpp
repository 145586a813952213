#include "documents.h"

#include <support/errors.h>
#include <support/files.h>

#include <xml/binary.h>

#include <random>

#include <sys/resource.h>

namespace
{

using namespace Testing;
using testing::ElementsAre;
using testing::HasSubstr;

std::string Bytes(std::string_view notation)
{
  return std::string(Common::AsText(Hex(notation)));
}

/// <a b="&#xE9;">x<b/>y<a/></a>, in both versions.
const std::string Version1 =
  Bytes("'BXML' 0101  00 01'a' 01 01 01'b' 02C3A9  03 01'x'  01 00 01 00  01'y'  00 00 01 00  00");
const std::string Version2 =
  Bytes("'BXML' 0207  05 01'a' 09 01'b' 04C3A9 00  02'x'  09 00 00 00  02'y'  05 00 00 00  00 00");

String RandomText(std::mt19937& random)
{
  constexpr char16_t units[] = {0, 1, u'\r', u' ', u'x', u'<', 0xE9, 0x20AC, 0xD83D, 0xDE00, 0xFFFF};
  String text(random() % 50 == 0 ? random() % 9000 : random() % 4, 0);
  for (char16_t& unit : text)
    unit = units[random() % std::size(units)];
  return text;
}

/// Has enough names that their indexes need two bytes.
XmlDocument RandomTree(std::mt19937& random)
{
  const auto name = [&] { return "\xFF" + std::to_string(random() % 300); };
  XmlDocument document = std::make_unique<xml_tag>(name());
  std::vector<xml_tag*> tags{document.get()};
  while (tags.size() < 300)
  {
    xml_tag& parent = *tags[random() % tags.size()];
    SetTagAttribute(parent, name(), RandomText(random));
    tags.push_back(&AppendChildTag(parent, name()));
    parent.Text[random() % parent.Text.size()] = RandomText(random);
  }
  return document;
}

long PeakKilobytes()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(BinaryXml, WritesVersionOneWithEachNameOnce)
{
  EXPECT_EQ(Save(Load("<a b='&#xE9;'>x<b/>y<a/></a>").Document, XML_SAVE_BINARY), Version1);

  const XmlDocument document = Chain(1);
  document->Text[0] = String(300, u'x') + u'\0' + u'y';
  EXPECT_EQ(Save(document, XML_SAVE_BINARY),
            Bytes("'BXML' 0101 00 01'a' 00 01 AF02") + std::string(300, 'x') + Bytes("C080 'y'"));
}

TEST(BinaryXml, ReadsBothVersionsAndNotAByteMore)
{
  for (const std::string& bytes : {Version1 + "rest", Version2 + "rest"})
  {
    TricklingFile file(bytes, 3);
    EXPECT_EQ(Load(file).Outcome(), R"(a[b='\00E9']('x' b('') 'y' a('') ''))");
    EXPECT_EQ(file.Unread, "rest");
  }
}

TEST(BinaryXml, GeneratedTreesComeBackEqual)
{
  std::mt19937 random(1);
  for (const size_t step : {1, 5, 4096, 100'000})
  {
    const XmlDocument document = RandomTree(random);
    EXPECT_EQ(Load(Save(document, XML_SAVE_BINARY), step).Outcome(), Describe(*document));
  }
}

TEST(BinaryXml, UnusualAndMalformedInput)
{
  const struct
  {
    const char* AfterMagic;
    const char* Outcome;
    const char* Assertion = nullptr;
  } cases[] = {
    {"0101 FFFFFFFF0F 01'a' 02 07 01'v' 01'1' 07 01'2' 01 00", "a[v='1']('')"},
    {"0101 808080808000 01'a' 00 01 00", "fails at 1:1"},
    {"0101 00 01'a' 00 00 00", "fails at 1:1", "textCount"},
    {"0301 00 01'a' 00 01 00", "fails at 1:1"},
    {"0101 00 01'a' 00 01 03'x' 00'y'", "a('x')"},
    {"0201 00", "empty"},
    {"0201 01 01'a' 00 07'raw' 00", "a('')"},
    {"0201 01 01'a' 01 03'x' 00 00 00", "a[a='x']('')", "(textLength & 1) == 0"},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(Load("BXML" + Bytes(c.AfterMagic)).Outcome(), c.Outcome) << c.AfterMagic;
    if (c.Assertion)
    {
      EXPECT_THAT(TakeAssertions(), ElementsAre(HasSubstr(c.Assertion)));
    }
  }
}

TEST(BinaryXml, EveryCutFailsWithTheFilesUnexpectedEnd)
{
  for (const std::string_view whole : {std::string_view(Version1), std::string_view(Version2)})
  {
    for (size_t size = BINARY_XML_MAGIC.size(); size < whole.size(); ++size)
    {
      TricklingFile file(whole.substr(0, size));
      EXPECT_FALSE(Load(file).Loaded) << size;
      EXPECT_THAT(file.TakeError(), FailsWith(FILE_UNEXPECTED_END)) << size;
    }
  }
}

TEST(BinaryXml, DeclaredCountsCostNothing)
{
  const long before = PeakKilobytes();
  for (const char* claim : {"0101 00 FFFFFFFF0F 'a'", "0101 00 01'a' 00 01 FFFFFFFF0F 'x'",
                            "0101 00 01'a' 00 FFFFFFFF0F 00", "0201 01 01'a' 00 FFFFFFFF0F 'x'"})
    EXPECT_FALSE(Load("BXML" + Bytes(claim)).Loaded) << claim;
  EXPECT_LT(PeakKilobytes() - before, 100'000);
}

TEST(BinaryXml, CopiesOfNamesOutgrowTheFileOnlySoFar)
{
  // A root with a text, then `uses` children that are named so or carry an attribute of that name.
  const auto loads = [](size_t nameSize, size_t uses, bool ofAttributes, size_t textSize = 0) {
    const std::string name(nameSize, 'n');
    const XmlDocument document = Chain(1);
    document->Text[0] = String(textSize, u'x');
    while (document->Children.size() < uses)
      SetTagAttribute(AppendChildTag(*document, ofAttributes ? "a" : name), ofAttributes ? name : "a", u"");
    return Load(Save(document, XML_SAVE_BINARY)).Loaded;
  };
  // A name read once, and then used so often that the allowance alone decides.
  constexpr size_t nameSize = XML_TREE_ALLOWANCE / 64;
  constexpr size_t allowed = XML_TREE_ALLOWANCE / nameSize;
  static_assert(allowed > MAX_XML_TREE_AMPLIFICATION + 1);
  // A text of four names' size read before it, worth more than the allowance.
  constexpr size_t grown = 5 * MAX_XML_TREE_AMPLIFICATION;
  static_assert(grown > allowed + 1);
  for (const bool ofAttributes : {false, true})
  {
    EXPECT_TRUE(loads(nameSize, allowed - 1, ofAttributes));
    EXPECT_FALSE(loads(nameSize, allowed + 1, ofAttributes));
    EXPECT_TRUE(loads(nameSize, grown - 1, ofAttributes, 4 * nameSize));
    EXPECT_FALSE(loads(nameSize, grown + 1, ofAttributes, 4 * nameSize));
  }
  // Nodes count as well, however short their names, at the figures that the documentation gives.
  static_assert(sizeof(void*) != 8 || (XML_ELEMENT_COST == 176 && XML_ATTRIBUTE_COST == 96));
  constexpr size_t nodes = XML_TREE_ALLOWANCE / (XML_ELEMENT_COST + XML_ATTRIBUTE_COST + 2);
  EXPECT_TRUE(loads(1, nodes * 9 / 10, false));
  EXPECT_FALSE(loads(1, nodes * 11 / 10, false));
}

TEST(BinaryXml, AFloodOfAttributesFailsInLittleMemory)
{
  // Each attribute takes about 2.5 bytes of the file, and its node and name would take the tree 45 to 150 times as
  // much. Short names count little, but the nodes still do.
  for (const size_t nameSize : {3, 16, 256})
  {
    const std::string flood = AttributeFlood(nameSize, 20'000);
    ASSERT_GT(flood.size(), 12'000'000u);
    const long before = PeakKilobytes();
    EXPECT_FALSE(Load(flood).Loaded) << nameSize;
    // The allowance costs about 20 MB, and more under sanitizers.
    EXPECT_LT(PeakKilobytes() - before, static_cast<long>(16 * flood.size() / 1024)) << nameSize;
  }
}

TEST(BinaryXml, TheSystemsDocumentsStayWithinTheBudget)
{
  // A tree takes 15 to 25 times the bytes of its binary form: these take 17 and 25, and a flood at least 40.
  // Registry keys as the registry writes them, and settings with the longest names that the browser reads.
  std::string keys = "<registry name='Settings'>";
  std::string settings = "<config>";
  for (int i = 0; i < 1'000; ++i)
  {
    keys += "<key name='Component" + std::to_string(i) + "'>";
    for (const char* type : {"TString", "Tdword", "TMultiString", "Tqword", "TBinaryValue", "TTypedBinaryValue"})
      keys += std::string("<value name='Setting' type='") + type + "'>\"1\"</value><value name='' type='TString'/>";
    keys += "<key name='S'/></key>";
    settings += "<ports><ports_config_type>use_new_ports</ports_config_type><use_new_ports><server_udp_port_new>1"
                "</server_udp_port_new><client_udp_port_new>2</client_udp_port_new></use_new_ports></ports>"
                "<agent_hostname>h</agent_hostname>";
  }
  for (const std::string& text : {keys + "</registry>", settings + "</config>"})
  {
    const LoadResult loaded = Load(text);
    ASSERT_TRUE(loaded.Loaded);
    const std::string binary = Save(loaded.Document, XML_SAVE_BINARY);
    EXPECT_LT(TreeBytes(*loaded.Document), MAX_XML_TREE_AMPLIFICATION * 7 / 8 * binary.size());
    EXPECT_EQ(Load(binary).Outcome(), loaded.Outcome());
  }
}

TEST(BinaryXml, TheSinkGetsRawTexts)
{
  struct : xml_reader_interface
  {
    void RawText(const std::string& bytes) override { Received += bytes; }
    std::string Received;
  } sink;
  const std::string bytes = Bytes("0201 01 01'a' 00 05 00FF 00");
  TricklingFile file(bytes);
  EXPECT_TRUE(ReadBinaryXml(sink, file));
  EXPECT_EQ(sink.Received, Bytes("00FF"));
}

TEST(BinaryXml, RefusesMoreAttributesThanItCanCount)
{
  const XmlDocument document = Chain(2);
  xml_tag& child = *document->Children[0];
  while (child.Attributes.size() < 255)
    SetTagAttribute(child, std::to_string(child.Attributes.size()), u"");
  EXPECT_EQ(Load(Save(document, XML_SAVE_BINARY)).Outcome(), Describe(*document));

  SetTagAttribute(child, "another", u"");
  const auto file = Common::CreateMemoryFile();
  EXPECT_FALSE(WriteBinaryXml(document, *file));
  EXPECT_THAT(file->TakeError(), FailsWith(FILE_WRITE_FAILED));
}

TEST(BinaryXml, AMissingTextPieceIsReportedAndWrittenEmpty)
{
  const XmlDocument document = Chain(2);
  document->Text.pop_back();
  EXPECT_EQ(Load(Save(document, XML_SAVE_BINARY)).Outcome(), "a('' a('') '')");
  EXPECT_THAT(TakeAssertions(), ElementsAre(HasSubstr("tag->Text.size() == (tag->Children.size() + 1)")));
}

} // namespace
