#include "packets.h"

#include <support/errors.h>
#include <support/files.h>
#include <support/process.h>

#include <common/owned.h>
#include <xml/document.h>

#include <cfloat>
#include <clocale>
#include <cmath>

namespace
{

using namespace Serialization;
using namespace Testing;
using testing::SizeIs;

/// Checks the text that a value is written as, and returns what that text reads as.
template <typename Value>
Value WriteAndRead(const Value& value, const std::string& text)
{
  const auto serializer = CreateXMLPacketSerializer(0, 0);
  serializer->Write({"V"}, value);
  const std::string packet = Packet("<V>" + text + "</V>");
  EXPECT_EQ(Finish(*serializer), packet);
  return ReadAs<Value>(*Open(packet), {"V"});
}

template <typename Value>
void ExpectBothWays(const Value& value, const std::string& text)
{
  EXPECT_EQ(WriteAndRead(value, text), value) << text;
}

TEST(Serializer, EveryTypeHasItsTextAndComesBack)
{
  ExpectBothWays(true, "1");
  ExpectBothWays(false, "0");
  ExpectBothWays(uint8_t{200}, "200");
  ExpectBothWays(int16_t{INT16_MIN}, "-32768");
  ExpectBothWays(uint16_t{UINT16_MAX}, "65535");
  ExpectBothWays(int32_t{INT32_MIN}, "-2147483648");
  ExpectBothWays(uint32_t{UINT32_MAX}, "4294967295");
  ExpectBothWays(int64_t{INT64_MIN}, "-9223372036854775808");
  ExpectBothWays(uint64_t{UINT64_MAX}, "18446744073709551615");
  ExpectBothWays(Common::GUID{0x6B29FC40, 0xCA47, 0x67, {0xB3, 0x1D, 0, 0xDD, 1, 6, 0x62, 0xDA}},
                 "6B29FC40-CA47-0067-B31D-00DD010662DA");
  ExpectBothWays(String(u" <\u20AC\"\xD800"), "&#32;&lt;\xE2\x82\xAC\"&#55296;");
  ExpectBothWays(std::string("a  b\xE9"), "a &#32;b\xC3\xA9");
  ExpectBothWays(std::string("\xFF\n"), "<![CDATA[\xC3\xBF\r\n]]>");
  ExpectBothWays(Common::Bytes{1, 2, 3, 0xFF}, "AQID/w==");
  ExpectBothWays(Common::Bytes{}, "");

  const SharedBuffer buffer =
    WriteAndRead(SharedBuffer{boost::shared_array<uint8_t>(new uint8_t[]{'h', 'i'}), 2}, "aGk=");
  EXPECT_EQ(Common::AsText(buffer.View()), "hi");
  EXPECT_EQ(WriteAndRead(SharedBuffer(), "").Data, nullptr);
  EXPECT_THAT(WriteAndRead(Common::ErrorSuccess, "AQ=="), Succeeds());
}

TEST(Serializer, AnErrorTravelsWithItsReason)
{
  constexpr Common::SourceUnit unit{"tests/serialize"};
  const auto serializer = CreateXMLPacketSerializer(0, 0);
  serializer->Write({"V"}, Common::Error(7, "text", unit.At(12, "Sender")).AddPosixError(EPIPE));
  EXPECT_THAT(ReadAs<Common::Error>(*Open(Finish(*serializer)), {"V"}),
              testing::AllOf(FailsWith(7), RaisedAt("Sender", 12), Because(EPIPE)));
}

TEST(Serializer, DoublesGetASeventeenthDigitOnlyWhereTheyNeedIt)
{
  ExpectBothWays(0.1, "0.1");
  ExpectBothWays(1.0 / 3, "0.3333333333333333");
  ExpectBothWays(1e16, "1e+16");
  ExpectBothWays(0.1 + 0.2, "0.30000000000000004");
  ExpectBothWays(DBL_MAX, "1.7976931348623157e+308");
  ExpectBothWays(-DBL_MIN, "-2.2250738585072014e-308");
  ExpectBothWays(DBL_TRUE_MIN, "4.940656458412465e-324");
  ExpectBothWays(-HUGE_VAL, "-inf");
  EXPECT_TRUE(std::signbit(WriteAndRead(-0.0, "-0")));
  EXPECT_TRUE(std::isnan(WriteAndRead(std::nan(""), "nan")));
}

TEST(Serializer, DoublesKeepTheirPointUnderALocaleWithAComma)
{
  const TempDir dir;
  WriteFile(dir / "charmap", "CHARMAP\n<U002C> \\x2c\nEND CHARMAP\n");
  WriteFile(dir / "source", "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"\"\ngrouping -1\nEND LC_NUMERIC\n");
  Testing::Run({"localedef", "--force", "--charmap", dir / "charmap", "--inputfile", dir / "source", dir / "comma"});

  setenv("LOCPATH", dir.Path().c_str(), true);
  const bool switched = std::setlocale(LC_NUMERIC, "comma");
  unsetenv("LOCPATH");
  if (!switched)
    GTEST_SKIP() << "localedef could not make a locale";
  const Common::ScopeExit restore([] { std::setlocale(LC_NUMERIC, "C"); });

  ASSERT_EQ(std::to_string(1.5), "1,500000");
  ExpectBothWays(1.5, "1.5");
}

TEST(Serializer, WritesNestedTagsWithVersionsAndTraits)
{
  const auto serializer = CreateXMLPacketSerializer(0, 0);
  {
    const SerializerTagScope outer(*serializer, {"Outer", 3, nullptr, Traits({})});
    serializer->Write({"T", 0, Traits({{"n", "t", "v"}}), Traits({{"m", "u", "<\xE9"}})}, uint32_t{7});
    const SerializerTagScope nameless(*serializer, {});
    EXPECT_EQ(serializer->GetCurrentTag().Name, "Outer");
    serializer->Write({}, 5);
  }
  EXPECT_EQ(serializer->GetCurrentTag().Name, "");

  Common::Bytes packet{1, 2, 3};
  serializer->Finish(packet);
  EXPECT_EQ(Common::AsText(packet), Packet(R"(<Outer version="3"><T>7<traits><trait  name="n" type="t">v</trait>)"
                                           "<trait  name=\"m\" type=\"u\">&lt;\xC3\xA9</trait></traits></T>"
                                           "5<traits></traits></Outer>"));
  EXPECT_EQ(Finish(*serializer), "</XML_SERIALIZER>");
}

TEST(Serializer, AFilterLeavesOutOtherTargetsWithAllInThem)
{
  const auto writeFor = [](uint32_t filter) {
    const auto serializer = CreateXMLPacketSerializer(0, filter);
    serializer->Write({.Name = "All", .Version = 2, .TargetVersion = 9}, 1);
    serializer->Write({.Name = "Five", .Version = 2, .TargetId = 5, .TargetVersion = 9}, 2);
    SerializerTagScope seven(*serializer, {.Name = "Seven", .TargetId = 7, .TargetVersion = 9});
    {
      const SerializerTagScope inner(*serializer, {"Inner"});
      serializer->Write({}, 3);
    }
    serializer->Write({"Last"}, 4);
    seven.Close();
    serializer->Write({"After"}, 5);
    return Finish(*serializer);
  };
  const std::string seven = "<Seven><Inner>3</Inner><Last>4</Last></Seven>";
  EXPECT_EQ(writeFor(0), Packet(R"(<All version="2">1</All><Five version="2">2</Five>)" + seven + "<After>5</After>"));
  EXPECT_EQ(writeFor(5), Packet(R"(<All version="2">1</All><Five version="9">2</Five><After>5</After>)"));
  EXPECT_EQ(writeFor(7), Packet(R"(<All version="2">1</All>)" + seven + "<After>5</After>"));
}

TEST(Serializer, RefusesANameThatDoesNotReadBackBeforeWritingIt)
{
  for (const char* name : {"1a", "a b", "a>", "a\"", "\xC3\xA9", "a/", "-a", "a&"})
  {
    SCOPED_TRACE(name);
    const auto serializer = CreateXMLPacketSerializer(0, 0);
    const auto refused = AllOf(FailsWith(SERIALIZER_BAD_STRUCTURE), RaisedAt("BeginTag"));
    EXPECT_THAT(ThrownBy([&] { serializer->Write({name}, uint32_t{1}); }), refused);
    EXPECT_THAT(ThrownBy([&] { const SerializerTagScope scope(*serializer, {name}); }), refused);
    serializer->BeginTag({"Open"});
    EXPECT_THAT(ThrownBy([&] { serializer->EndTag({name}); }),
                AllOf(FailsWith(SERIALIZER_BAD_STRUCTURE), RaisedAt("EndTag")));
    serializer->EndTag({"Open"});
    EXPECT_EQ(Finish(*serializer), Packet("<Open></Open>"));
  }
}

TEST(Serializer, NestsAsDeepAsThePacketReadsBackAndRefusesALevelMore)
{
  // With the packet's root, a value inside 998 tags lies 1,000 levels deep, as do the traits of a tag inside 996.
  const TagInfo withTraits{"T", 0, Traits({{"n", "t", "v"}})};
  const struct
  {
    size_t Open;
    TagInfo Value;
  } deepest[] = {{MAX_XML_DEPTH - 2, {"V"}}, {MAX_XML_DEPTH - 4, withTraits}};
  for (const auto& c : deepest)
  {
    SCOPED_TRACE(c.Open);
    const auto serializer = CreateXMLPacketSerializer(0, 0);
    for (size_t level = 0; level < c.Open; ++level)
      serializer->BeginTag({"N"});
    serializer->Write(c.Value, uint32_t{7});
    serializer->BeginTag({"N"});
    EXPECT_THAT(ThrownBy([&] { serializer->Write(c.Value, uint32_t{8}); }), FailsWith(SERIALIZER_BAD_STRUCTURE));
    serializer->EndTag({"N"});
    for (size_t level = 0; level < c.Open; ++level)
      serializer->EndTag({"N"});
    const std::string packet = Finish(*serializer);

    const auto deserializer = Open(packet);
    for (size_t level = 0; level < c.Open; ++level)
      deserializer->StartReadMetaInfo({"N"});
    EXPECT_EQ(ReadAs<uint32_t>(*deserializer, {c.Value.Name}), 7u);
  }
}

TEST(Serializer, EndingATagWhenNoneIsOpenWritesNothing)
{
  const auto serializer = CreateXMLPacketSerializer(0, 0);
  serializer->EndTag({"A", 0, Traits({})});
  EXPECT_THAT(TakeAssertions(), SizeIs(1));
  EXPECT_EQ(Finish(*serializer), Packet(""));
}

TEST(Serializer, ATraitWithoutAValueThrowsEvenFromAScope)
{
  const auto serializer = CreateXMLPacketSerializer(0, 0);
  const TagInfo tag{"A", 0, Traits({{"n", "t", nullptr}})};
  EXPECT_THROW(SerializerTagScope(*serializer, tag), std::logic_error);
  EXPECT_THROW(
    {
      const SerializerTagScope unwound(*serializer, tag);
      serializer->Write(tag, 1);
    },
    std::logic_error);
}

} // namespace
