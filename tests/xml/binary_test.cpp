/*
 * Checks the binary XML reader and writer against hand-written bytes, generated trees and floods
 * of elements or attributes. Most tests send a document through Load or Save and compare a textual
 * description, the bytes, or the error left in the file. Others measure what loading costs: reads,
 * the file's final position, and peak memory, for which a child process does the loading. The
 * limits on names, depth and attributes are tried from both sides, so that the writer refuses what
 * the reader would.
 */
#include "documents.h"

#include <support/directories.h>
#include <support/errors.h>
#include <support/files.h>
#include <support/process.h>

#include <xml/binary.h>

#include <random>

#include <sys/resource.h>
#include <unistd.h>

namespace
{

using namespace Testing;
using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;

std::string Bytes(std::string_view notation)
{
  return std::string(Common::AsText(Hex(notation)));
}

/// <a b="&#xE9;">x<b/>y<a/></a>, in both versions.
const std::string Version1 =
  Bytes("'BXML' 0101  00 01'a' 01 01 01'b' 02C3A9  03 01'x'  01 00 01 00  01'y'  00 00 01 00  00");
// Version 2 has no counts. A text's length is doubled, so 04C3A9 is a text of two bytes; a 00 ends
// the attributes, and a 00 in place of a child's name ends the element. The numbers 05 and 09
// bring their names along at the first use only.
const std::string Version2 =
  Bytes("'BXML' 0207  05 01'a' 09 01'b' 04C3A9 00  02'x'  09 00 00 00  02'y'  05 00 00 00  00 00");

String RandomText(std::mt19937& random)
{
  constexpr char16_t units[] = {0, 1, u'\r', u' ', u'x', u'<', 0xE9, 0x20AC, 0xD83D, 0xDE00, 0xFFFF};
  // One text in 50 may have up to 8,999 units, and the others have at most 3. The units include
  // NUL and both halves of a surrogate pair, which mostly turn up alone or in the wrong order.
  String text(random() % 50 == 0 ? random() % 9000 : random() % 4, 0);
  for (char16_t& unit : text)
    unit = units[random() % std::size(units)];
  return text;
}

/// Has enough names that their indexes need two bytes.
XmlDocument RandomTree(std::mt19937& random)
{
  // Up to 300 different names, each starting with a byte that is never valid in UTF-8, so names
  // have to pass through as plain bytes.
  const auto name = [&] { return "\xFF" + std::to_string(random() % 300); };
  XmlDocument document = std::make_unique<xml_tag>(name());
  std::vector<xml_tag*> tags{document.get()};
  while (tags.size() < 300)
  {
    // Any tag made so far can be the parent, which gives random depths. With 300 tags in all, even
    // a single chain stays below MAX_XML_DEPTH.
    xml_tag& parent = *tags[random() % tags.size()];
    SetTagAttribute(parent, name(), RandomText(random));
    tags.push_back(&AppendChildTag(parent, name()));
    // A tag has one text more than it has children, so there is always a piece to fill, before,
    // between or after them.
    parent.Text[random() % parent.Text.size()] = RandomText(random);
  }
  return document;
}

long PeakKilobytes()
{
  // The peak never falls during a process's life, so a difference of two readings shows only
  // growth beyond everything that came before.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(BinaryXml, WritesVersionOneWithEachNameOnce)
{
  EXPECT_EQ(Save(Load("<a b='&#xE9;'>x<b/>y<a/></a>").Document, XML_SAVE_BINARY), Version1);

  const XmlDocument document = Chain(1);
  // NUL is written as the two bytes C080, which makes 300 + 2 + 1 = 303 bytes. As a varint that is
  // AF 02: 47 + 2 * 128.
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
    // What follows the document belongs to the next reader, so reading ahead and keeping the
    // surplus would fail here.
    EXPECT_EQ(file.Unread, "rest");
  }
}

/// A file that can seek, and counts its reads.
class CountingFile final : public ri_file
{
public:
  explicit CountingFile(std::string bytes) : Bytes(std::move(bytes)) {}

  void Read(void* buffer, uint64_t size, uint64_t& done) override
  {
    ++Reads;
    // The check is needed because copy() throws for a position beyond the end, and Seek and Skip
    // allow one.
    done = Position < Bytes.size() ? Bytes.copy(static_cast<char*>(buffer), size, Position) : 0;
    Position += done;
  }
  uint64_t Seek(uint64_t position) override { return Position = position; }
  uint64_t Skip(int64_t delta) override { return Position += delta; }
  uint64_t SeekEnd(int64_t offset) override { return Position = Bytes.size() + offset; }

  const std::string Bytes;
  uint64_t Position = 0;
  size_t Reads = 0;
};

TEST(BinaryXml, AFileThatCanSeekIsReadInBlocksAndLeftAtTheDocumentsEnd)
{
  const std::string document = ElementFlood(1, 90'000);
  CountingFile file(document + "rest");
  EXPECT_TRUE(Load(file).Loaded);
  // Allows one read more than the document has full blocks of 16 KiB.
  EXPECT_LT(file.Reads, 2 + document.size() / 16'384);
  // Reading in blocks runs past the document, so the loader has to seek back to its end.
  EXPECT_EQ(file.Position, document.size());

  // And so is one on disk.
  const TempDir temp;
  WriteFile(temp / "document", Version2 + "rest");
  const auto opened = DirAt(temp.Path())->OpenI(u"document", false);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(Load(*opened).Outcome(), R"(a[b='\00E9']('x' b('') 'y' a('') ''))");
  char rest[8] = {};
  uint64_t done = 0;
  opened->Read(rest, sizeof rest, done);
  EXPECT_EQ(std::string_view(rest, done), "rest");
}

TEST(BinaryXml, AFailedLoadLeavesTheFileWhereReadingStopped)
{
  const std::string rest = "the next document";
  // A text length too large for 32 bits, a text count of zero, and an unknown version: the reader
  // gives up at a different place in each.
  for (const char* malformed : {"0101 00 01'a' 00 01 8080808070 'x'", "0101 00 01'a' 00 00 00", "0301 00"})
  {
    SCOPED_TRACE(malformed);
    const std::string bytes = "BXML" + Bytes(malformed) + rest;
    TricklingFile stream(bytes);
    EXPECT_FALSE(Load(stream).Loaded);
    TakeAssertions();
    CountingFile file(bytes);
    EXPECT_FALSE(Load(file).Loaded);
    TakeAssertions();
    // The stream's unread rest tells how many bytes the reader had really used when it failed. The
    // file that can seek must be left at that same byte, although it was read in blocks.
    EXPECT_EQ(file.Position, bytes.size() - stream.Unread.size());
  }
}

TEST(BinaryXml, GeneratedTreesComeBackEqual)
{
  // The fixed seed makes each run build the same trees, so a failure can be repeated.
  std::mt19937 random(1);
  for (const size_t step : {1, 5, 4096, 100'000})
  {
    const XmlDocument document = RandomTree(random);
    EXPECT_EQ(Load(Save(document, XML_SAVE_BINARY), step).Outcome(), Describe(*document));
  }
}

TEST(BinaryXml, UnusualAndMalformedInput)
{
  // A number has at most five bytes and must fit in 32 bits. FFFFFFFF0F, which is 2^32 - 1, passes
  // as a name's number; 8080808070 and FFFFFFFF10 set bits above the 32nd, and 808080808000
  // spreads a zero over six bytes.
  const struct
  {
    // In the first case 07 brings the name v at its first use. The second 07 is v again, and its
    // value 2 is dropped, since the first of two equal attributes stays. A plain NUL cuts a text
    // short: the three bytes x, 00, y load as x.
    const char* AfterMagic;
    const char* Outcome;
    // In version 2 the lowest bit of a text's length marks raw bytes. 07 announces three of them,
    // which the tree leaves out. An attribute's value must not be raw: 03'x' is reported, yet
    // still loads as x.
    const char* Assertion = nullptr;
  } cases[] = {
    {"0101 FFFFFFFF0F 01'a' 02 07 01'v' 01'1' 07 01'2' 01 00", "a[v='1']('')"},
    {"0101 808080808000 01'a' 00 01 00", "fails at 1:1"},
    {"0101 8080808070 01'a' 00 01 00", "fails at 1:1"},
    {"0101 00 01'a' 00 01 FFFFFFFF10", "fails at 1:1"},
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
    // Starts with the magic alone, since anything shorter cannot be told to be binary, and ends
    // one byte short of the whole.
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
  // Each claims the largest number for something that is not there: the length of a name, the
  // length of a text, the count of texts, and the length of a raw text in version 2. Reserving and
  // filling that much up front would show in the peak.
  for (const char* claim : {"0101 00 FFFFFFFF0F 'a'", "0101 00 01'a' 00 01 FFFFFFFF0F 'x'",
                            "0101 00 01'a' 00 FFFFFFFF0F 00", "0201 01 01'a' 00 FFFFFFFF0F 'x'"})
    EXPECT_FALSE(Load("BXML" + Bytes(claim)).Loaded) << claim;
  EXPECT_LT(PeakKilobytes() - before, 100'000);
}

/// A root named a with a text, then `uses` children that are named so or carry an attribute of that name, as the writer
/// writes it.
std::string NameRepeats(const std::string& name, size_t uses, bool ofAttributes, size_t textSize)
{
  std::string bytes = Bytes("'BXML' 0101 00 01'a' 00");
  // The root has one text before its first child and one after each child.
  AppendVarint(bytes, static_cast<uint32_t>(uses + 1));
  AppendVarint(bytes, static_cast<uint32_t>(textSize));
  bytes += std::string(textSize, 'x');
  for (size_t use = 0; use < uses; ++use)
  {
    // The root's name has number 0 and the repeated one number 1. A child is either named 1, or
    // named 0 with one attribute that is named 1.
    bytes += ofAttributes ? Bytes("00 01 01") : Bytes("01");
    if (use == 0)
    {
      AppendVarint(bytes, static_cast<uint32_t>(name.size()));
      bytes += name;
    }
    // Read after an attribute's name, these are its empty value, a text count of 1, that empty
    // text, and the root's next empty text. Read after a child's name, the first is a count of no
    // attributes instead.
    bytes += Bytes("00 01 00 00");
  }
  return bytes;
}

// Builds as a tree what NameRepeats spells out in bytes, so that the writer's output can be
// compared with those. The two have to change together.
XmlDocument NameRepeatsTree(const std::string& name, size_t uses, bool ofAttributes, size_t textSize)
{
  XmlDocument document = Chain(1);
  document->Text[0] = String(textSize, u'x');
  while (document->Children.size() < uses)
  {
    xml_tag& child = AppendChildTag(*document, ofAttributes ? "a" : name);
    if (ofAttributes)
      SetTagAttribute(child, name, u"");
  }
  return document;
}

TEST(BinaryXml, CopiesOfLongNamesOutgrowTheFileOnlySoFarAndTheWriterKnows)
{
  // A name read once, and then used so often that the allowance alone decides. Its copy takes a block of 2^18 bytes,
  // its 2^18 - 9 bytes and a NUL with the heap's 8 of its own, and as an attribute's a node of 112 bytes besides.
  constexpr size_t nameSize = (1 << 18) - 9;
  // A text of four names' size read before it, worth more than the allowance.
  constexpr size_t grown = 5 * MAX_XML_NAME_AMPLIFICATION;
  for (const bool ofAttributes : {false, true})
  {
    const size_t copy = (1 << 18) + (ofAttributes ? 112 : 0);
    // The division rounds down, so this many copies fit in the allowance and one more does not.
    const size_t allowed = XML_NAME_ALLOWANCE / copy;
    // Otherwise the allowance would still decide the last two cases, which are there to test the
    // growth that the file's own size earns.
    ASSERT_GT(grown, allowed + 1);
    // The name and a text four times as long make a file of about five names' size, and each of
    // these earns MAX_XML_NAME_AMPLIFICATION copies. The last two cases therefore enclose the
    // limit closely, from 2 copies below to 1 above.
    const struct
    {
      size_t NameSize, Uses, TextSize;
      bool Loads;
    } cases[] = {
      {nameSize, allowed, 0, true},
      {nameSize, allowed + 1, 0, false},
      {nameSize, grown - 2, 4 * nameSize, true},
      {nameSize, grown + 1, 4 * nameSize, false},
    };
    for (const auto& c : cases)
    {
      SCOPED_TRACE(testing::Message() << c.NameSize << " x " << c.Uses << (ofAttributes ? " attributes" : ""));
      const std::string name(c.NameSize, 'n');
      const std::string bytes = NameRepeats(name, c.Uses, ofAttributes, c.TextSize);
      TricklingFile input(bytes);
      const LoadResult loaded = Load(input);
      EXPECT_EQ(loaded.Loaded, c.Loads);
      EXPECT_THAT(input.TakeError(), c.Loads ? Succeeds() : FailsWith(FILE_MEMORY_LIMIT_EXCEEDED));

      const XmlDocument tree = NameRepeatsTree(name, c.Uses, ofAttributes, c.TextSize);
      const auto output = Common::CreateMemoryFile();
      // The writer has to reach the reader's verdict in advance; otherwise it would save documents
      // that no longer load.
      EXPECT_EQ(WriteBinaryXml(tree, *output), c.Loads);
      if (c.Loads)
      {
        EXPECT_EQ(Contents(*output), bytes);
      }
      else
      {
        EXPECT_THAT(output->TakeError(),
                    AllOf(FailsWith(FILE_WRITE_FAILED), Because(FailsWith(FILE_MEMORY_LIMIT_EXCEEDED))));
      }
    }
  }
}

TEST(BinaryXml, ARefusalSaysThatTheDocumentExceedsItsMemoryNotThatItIsMalformed)
{
  const std::string flood = AttributeFlood(64, 4'000);
  TricklingFile input(flood);
  EXPECT_EQ(Load(input).Outcome(), "fails at 1:1");
  // The outcome alone looks like that of malformed input. Only the error left in the file tells
  // the two apart.
  EXPECT_THAT(input.TakeError(), AllOf(FailsWith(FILE_MEMORY_LIMIT_EXCEEDED), Says("exceeds the memory allowed")));
  // Shows that the matcher does tell this error from the one for a file cut short.
  EXPECT_THAT(Common::Error(FILE_UNEXPECTED_END, {}), testing::Not(FailsWith(FILE_MEMORY_LIMIT_EXCEEDED)));
}

/// The growth of the peak resident memory of a child process that loads the bytes, in bytes.
size_t MemoryToLoad(const std::string& bytes)
{
  int ends[2];
  EXPECT_EQ(pipe(ends), 0);
  // The peak of this process may already be higher than what the load needs, and would hide it. A
  // child has a peak of its own to start from.
  const pid_t child = fork();
  if (child == 0)
  {
    const size_t before = PeakKilobytes();
    {
      const LoadResult loaded = Load(bytes);
      // Bytes that were never touched would not count.
      volatile bool used = loaded.Loaded && loaded.Document != nullptr;
      (void)used;
    }
    const size_t grown = (PeakKilobytes() - before) * 1024;
    // _exit runs none of the exit handlers and flushes none of the buffers copied from the parent.
    // The status is 0 only when the whole number was written.
    _exit(write(ends[1], &grown, sizeof grown) != sizeof grown);
  }
  // With this end left open here, a child that died before writing would leave the read below
  // waiting forever.
  close(ends[1]);
  size_t grown = 0;
  EXPECT_EQ(read(ends[0], &grown, sizeof grown), static_cast<ssize_t>(sizeof grown));
  close(ends[0]);
  EXPECT_EQ(WaitForChild(child), 0);
  return grown;
}

TEST(BinaryXml, HostileFilesTakeNoMoreThanTheStatedFactorOfTheirSize)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "A sanitizer's shadow memory would be measured too.";
#endif
  constexpr size_t size = 4'000'000;
  // The divisors are about the bytes that one element takes: 5 for an empty one; for 125
  // attributes of 2 bytes each and 4 bytes besides, 254. Values of 2 bytes make that 504, and
  // values of 6 bytes 1,004.
  const struct
  {
    const char* Shape;
    std::string Bytes;
  } files[] = {
    {"flat, 1-byte name", ElementFlood(1, size / 5)},
    {"flat, 64-byte name", ElementFlood(64, size / 5)},
    {"chains of 999", ElementFlood(1, size / 5, MAX_XML_DEPTH - 1)},
    {"attributes, 1-byte names", AttributeFlood(1, size / 254)},
    {"attributes, 3-byte names", AttributeFlood(3, size / 254)},
    {"attributes, 24-byte names", AttributeFlood(24, size / 254)},
    {"attributes, 32-byte names", AttributeFlood(32, size / 254)},
    {"attributes, 63-byte names", AttributeFlood(63, size / 254)},
    {"attributes, 63-byte names, 2-byte values", AttributeFlood(63, size / 504, 2)},
    {"attributes, names of 24 and 40 bytes", AttributeFlood({24, 40}, size / 254)},
    {"attributes, names of 16 and 15 bytes", AttributeFlood({16, 15}, size / 254)},
    {"attributes, 1 in 5 names of 16 bytes", AttributeFlood({16, 15, 15, 15, 15}, size / 254)},
    {"attributes, 1 in 5 of 16 bytes, 6-byte values", AttributeFlood({16, 15, 15, 15, 15}, size / 1004, 6)},
    {"attributes, 1 in 4 names of 8 KiB", AttributeFlood({8192, 1, 1, 1}, size / 254)},
    // Where the allowance counts for little.
    {"attributes, names of 24 and 40 bytes, 32 MB", AttributeFlood({24, 40}, 8 * size / 254)},
  };
  for (const auto& file : files)
  {
    const size_t grown = MemoryToLoad(file.Bytes);
    std::printf("%-44s %5.1f MB, %5.1f times its size\n", file.Shape, file.Bytes.size() / 1e6,
                static_cast<double>(grown) / file.Bytes.size());
    EXPECT_LE(grown, XML_MEMORY_FACTOR * file.Bytes.size() + XML_NAME_ALLOWANCE) << file.Shape;
  }
}

TEST(BinaryXml, TheWriterRefusesWhatTheReaderWould)
{
  const XmlDocument document = Chain(2);
  xml_tag& child = *document->Children[0];
  // The current count serves as the next name, from "0" to "254", so each call adds an attribute
  // instead of replacing one.
  while (child.Attributes.size() < 255)
    SetTagAttribute(child, std::to_string(child.Attributes.size()), u"");
  EXPECT_EQ(Load(Save(document, XML_SAVE_BINARY)).Outcome(), Describe(*document));

  // The 256th attribute is one more than the writer accepts.
  SetTagAttribute(child, "another", u"");
  const auto file = Common::CreateMemoryFile();
  EXPECT_FALSE(WriteBinaryXml(document, *file));
  EXPECT_THAT(file->TakeError(), AllOf(FailsWith(FILE_WRITE_FAILED), Because(FailsWith(FILE_NOT_SUPPORTED))));

  // As deep as loads, and one level more.
  EXPECT_TRUE(Load(Save(Chain(MAX_XML_DEPTH), XML_SAVE_BINARY)).Loaded);
  EXPECT_FALSE(WriteBinaryXml(Chain(MAX_XML_DEPTH + 1), *file));
  EXPECT_THAT(file->TakeError(), AllOf(FailsWith(FILE_WRITE_FAILED), Because(FailsWith(FILE_NOT_SUPPORTED))));
}

/// As Describe would tell, without spelling out large trees.
bool SameTree(const xml_tag& a, const xml_tag& b)
{
  // The numbers of children are compared before the loop uses one index for both lists.
  if (a.Name != b.Name || a.Attributes != b.Attributes || a.Text != b.Text || a.Children.size() != b.Children.size())
    return false;
  for (size_t i = 0; i < a.Children.size(); ++i)
  {
    if (!SameTree(*a.Children[i], *b.Children[i]))
      return false;
  }
  return true;
}

TEST(BinaryXml, WhatTheSystemSavesLoadsBackEqual)
{
  const auto flat = [](size_t count, bool withAttribute) {
    XmlDocument document = std::make_unique<xml_tag>("r");
    while (document->Children.size() < count)
    {
      xml_tag& child = AppendChildTag(*document, "i");
      if (withAttribute)
        SetTagAttribute(child, "a", u"");
    }
    return document;
  };
  const auto chains = [](size_t count, size_t length) {
    XmlDocument document = std::make_unique<xml_tag>("r");
    // `count` is the total of elements, so the last chain may be shorter: 200,000 in chains of 999
    // make 200 full ones and one of 200. With the root above it, a full chain is as deep as a
    // document may be.
    for (size_t made = 0; made < count;)
    {
      xml_tag* tag = document.get();
      for (size_t level = 0; level < length && made < count; ++level, ++made)
        tag = &AppendChildTag(*tag, "d");
    }
    return document;
  };
  const auto withText = [&](bool textFirst) {
    XmlDocument document = flat(100'000, false);
    // The text goes before the first child or after the last one, whose piece has the number of
    // children as its index.
    document->Text[textFirst ? 0 : document->Children.size()] = String(16 << 20, u'x');
    return document;
  };
  // Keys in four levels of 26 each, as the registry writes them.
  const auto keys = [] {
    XmlDocument document = std::make_unique<xml_tag>("registry");
    SetTagAttribute(*document, "name", u"K");
    // Recursion needs the function to have a name, hence std::function. Four levels make 26 + 676
    // + 17,576 + 456,976 = 475,254 keys.
    const std::function<void(xml_tag&, int)> fill = [&](xml_tag& parent, int levels) {
      for (char16_t letter = u'a'; letter <= u'z' && levels > 0; ++letter)
      {
        xml_tag& key = AppendChildTag(parent, "key");
        SetTagAttribute(key, "name", String(1, letter));
        fill(key, levels - 1);
      }
    };
    fill(*document, 4);
    xml_tag& value = AppendChildTag(*document, "value");
    SetTagAttribute(value, "name", u"V");
    SetTagAttribute(value, "type", u"TString");
    value.Text[0] = u"\"1\"";
    return document;
  };
  const struct
  {
    const char* Name;
    std::function<XmlDocument()> Make;
  } documents[] = {
    {"94,786 empty elements", [&] { return flat(94'786, false); }},
    {"61,231 elements with an empty attribute", [&] { return flat(61'231, true); }},
    {"200,000 elements in chains of 999", [&] { return chains(200'000, MAX_XML_DEPTH - 1); }},
    {"100,000 empty elements, then a text of 16 MiB", [&] { return withText(false); }},
    {"a text of 16 MiB, then 100,000 empty elements", [&] { return withText(true); }},
    {"4 levels of 26 keys", keys},
  };
  for (const auto& d : documents)
  {
    SCOPED_TRACE(d.Name);
    const XmlDocument document = d.Make();
    // Binary, indented text with a byte order mark, and plain text.
    for (const uint32_t flags : {uint32_t{XML_SAVE_BINARY}, uint32_t{XML_SAVE_INDENT | XML_SAVE_BYTE_ORDER_MARK}, 0u})
    {
      const auto file = Common::CreateMemoryFile();
      SaveXmlDocument(document, *file, flags);
      ASSERT_THAT(file->TakeError(), Succeeds()) << flags;
      file->Rewind();
      const LoadResult loaded = Load(*file);
      EXPECT_THAT(file->TakeError(), Succeeds()) << flags;
      ASSERT_TRUE(loaded.Loaded) << flags;
      // Indented text folds the line breaks into blanks between children.
      if (!(flags & XML_SAVE_INDENT))
      {
        EXPECT_TRUE(SameTree(*loaded.Document, *document)) << flags;
      }
    }
  }
}

TEST(BinaryXml, TheEventReaderGivesEveryEventThatATreeWouldExceedItsBudgetWith)
{
  struct : xml_reader_interface
  {
    void BeginTag(const std::string& name) override { NameBytes += name.size(), ++Elements; }
    void Attribute(const std::string& name, const String& /*value*/) override { NameBytes += name.size(); }
    size_t NameBytes = 0;
    size_t Elements = 0;
  } sink;
  const std::string flood = AttributeFlood(64, 4'000);
  // ReadBinaryXml starts behind the magic, at the version.
  TricklingFile file(std::string_view(flood).substr(BINARY_XML_MAGIC.size()));
  EXPECT_TRUE(ReadBinaryXml(sink, file));
  EXPECT_EQ(sink.Elements, 4'001u);
  // One byte for the root's name, then for each of the 4,000 children one byte and 125 attribute
  // names of 64 bytes: 32,004,001 in all.
  EXPECT_EQ(sink.NameBytes, 1 + 4'000 * (1 + 125 * 64));
  // Makes sure that the flood is large enough for the test to mean something: its names alone
  // exceed the allowance that a tree gets.
  EXPECT_GT(sink.NameBytes, XML_NAME_ALLOWANCE);
}

TEST(BinaryXml, TheSinkGetsRawTexts)
{
  struct : xml_reader_interface
  {
    void RawText(const std::string& bytes) override { Received += bytes; }
    std::string Received;
  } sink;
  // 05 is a length of 2 with the raw bit set. The two bytes, a NUL among them, must arrive
  // unchanged.
  const std::string bytes = Bytes("0201 01 01'a' 00 05 00FF 00");
  TricklingFile file(bytes);
  EXPECT_TRUE(ReadBinaryXml(sink, file));
  EXPECT_EQ(sink.Received, Bytes("00FF"));
}

TEST(BinaryXml, AMissingTextPieceIsReportedAndWrittenEmpty)
{
  const XmlDocument document = Chain(2);
  // Leaves the root with one child and one text, where it should have two.
  document->Text.pop_back();
  EXPECT_EQ(Load(Save(document, XML_SAVE_BINARY)).Outcome(), "a('' a('') '')");
  EXPECT_THAT(TakeAssertions(), ElementsAre(HasSubstr("tag->Text.size() == (tag->Children.size() + 1)")));
}

} // namespace
