#include "packets.h"

#include <support/errors.h>
#include <support/files.h>
#include <support/trace_log.h>
#include <xml/documents.h>

namespace
{

using namespace Serialization;
using namespace Testing;
using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;

const ErrorMatcher NoData = AllOf(FailsWith(0x9C0004), RaisedAt("Read"));

ErrorMatcher BadStructureIn(const char* function)
{
  return AllOf(FailsWith(SERIALIZER_BAD_STRUCTURE), RaisedAt(function));
}

template <typename Value>
Value FromText(const std::string& text, Value initial = {})
{
  return ReadAs(*Open(Packet("<V>" + text + "</V>")), {"V"}, initial);
}

TEST(Deserializer, SearchesByNameButCountsByPosition)
{
  const auto packet = Open(Packet("<A>5</A><B>7</B>"));
  EXPECT_EQ(ReadAs<int>(*packet, {"B"}), 7);
  EXPECT_EQ(packet->GetCurrentTag().Name, "B");
  EXPECT_EQ(ReadAs<int>(*packet, {"A"}), 5);
  EXPECT_EQ(packet->GetCurrentTag().Name, "");
  EXPECT_THAT(ThrownBy([&] { ReadAs<int>(*packet, {"A"}); }), BadStructureIn("Child"));
}

TEST(Deserializer, AFailedSearchUsesUpAPosition)
{
  const auto packet = Open(Packet("<A>1</A><A>2</A><B>3</B><A>4</A>"));
  EXPECT_THAT(ThrownBy([&] { ReadAs<int>(*packet, {.Name = "B", .StrictOrder = true}); }), BadStructureIn("Child"));
  EXPECT_EQ(ReadAs<int>(*packet, {.Name = "A", .StrictOrder = true}), 2);
  EXPECT_THAT(ThrownBy([&] { ReadAs<int>(*packet, {"Absent"}); }), BadStructureIn("Child"));
  EXPECT_EQ(ReadAs<int>(*packet, {"A"}), 4);
}

TEST(Deserializer, ATagWithoutAVersionInheritsOne)
{
  const auto packet = Open(Packet("<N version='4'><Zero version='0'><None>8</None></Zero></N>"), 2);
  {
    const DeserializerTagScope n(*packet, {"N"});
    const DeserializerTagScope zero(*packet, {"Zero"});
    const DeserializerTagScope none(*packet, {"None"});
    EXPECT_EQ(packet->GetSubjectVersion(), 4U);
    EXPECT_EQ(ReadAs<int>(*packet, {}), 8);
  }
  EXPECT_EQ(packet->GetSubjectVersion(), 2U);
}

TEST(Deserializer, ConvertsLeniently)
{
  EXPECT_EQ(FromText<uint8_t>("300"), 44);
  EXPECT_EQ(FromText<uint32_t>("-1"), UINT32_MAX);
  EXPECT_EQ(FromText<int16_t>("&#32;65535x"), -1);
  EXPECT_EQ(FromText<int>("abc", 9), 0);
  EXPECT_EQ(FromText<int>("7<traits><trait>8</trait></traits>9"), 7);
  EXPECT_TRUE(FromText<bool>("4294967296"));
  EXPECT_EQ(FromText<double>("+0x1.8p1 and more"), 3.0);
  EXPECT_EQ(FromText<double>("abc", 9), 9.0);
  EXPECT_EQ(FromText<std::string>("a&#x162;&#x100;c"), "ab");
  EXPECT_EQ(FromText<Common::Bytes>("AQ\nID"), (Common::Bytes{1, 2, 3}));
}

TEST(Deserializer, BadBase64IsNoDataAndStillLeavesTheTag)
{
  const auto packet = Open(Packet("<V>AQI</V><V>A*ID</V><V>=</V>"));
  EXPECT_THAT(ThrownBy([&] { ReadAs<Common::Bytes>(*packet, {"V"}); }), NoData);
  EXPECT_THAT(ThrownBy([&] { ReadAs<SharedBuffer>(*packet, {"V"}); }), NoData);
  const Common::Error error = ThrownBy([&] { throw ReadAs<Common::Error>(*packet, {"V"}); });
  ASSERT_THAT(error, NoData);
  EXPECT_EQ(error.Head()->Text(), u"SERIALIZER_ERROR_NO_DATA");
  EXPECT_STREQ(error.Head()->Location.File, "enterprise/serialize/xml_serializer");
}

TEST(Deserializer, OnlyTheEnteredTagCanBeLeft)
{
  const auto packet = Open(Packet("<A/>"));
  const auto leave = [&](const TagInfo& tag) { return ThrownBy([&] { packet->FinishReadMetaInfo(tag); }); };
  packet->StartReadMetaInfo({"A"});
  for (const TagInfo& wrong : {TagInfo{"B"}, TagInfo{"A", 0, nullptr, Traits({})}})
  {
    EXPECT_THAT(leave(wrong), BadStructureIn("FinishReadMetaInfo"));
    EXPECT_THAT(TakeAssertions(), ElementsAre(HasSubstr("Inconsistent meta.")));
  }
  EXPECT_THAT(leave({"A"}), Succeeds());

  EXPECT_THAT(leave({"XML_SERIALIZER"}), BadStructureIn("FinishReadMetaInfo"));
  EXPECT_THAT(TakeAssertions(), ElementsAre(HasSubstr("CurrentTag")));
  EXPECT_EQ(packet->GetCurrentTag().Name, "");
}

TEST(Deserializer, AScopeTracesWhatItCannotThrow)
{
  const TraceLog log;
  EXPECT_EQ(ReadAs<int>(*Open(Packet("<A>1</A>")), {"A", 0, Traits({})}), 1);
  EXPECT_THAT(TakeAssertions(), ElementsAre(HasSubstr("Inconsistent meta.")));
  EXPECT_THAT(log.Errors(), ElementsAre(BadStructureIn("FinishReadMetaInfo")));
  EXPECT_EQ(log.Records().back().Level, 4);
}

TEST(Deserializer, APacketThatDoesNotLoadHasNothingToRead)
{
  const struct
  {
    std::string Bytes;
    const char* Assertion;
  } cases[] = {{"<R><A>1</A>", "Cannot read xml document from string."}, {{"BXML\2\1\0", 7}, "RootTag"}};
  for (const auto& c : cases)
  {
    const auto packet = Open(c.Bytes);
    EXPECT_EQ(packet->GetCurrentTag().Name, "");
    EXPECT_THAT(ThrownBy([&] { ReadAs<int>(*packet, {"A"}); }), NoData);
    EXPECT_THAT(ThrownBy([&] { packet->GetSubjectVersion(); }), BadStructureIn("GetSubjectVersion"));
    EXPECT_THAT(ThrownBy([&] { packet->StartReadMetaInfo({"A"}); }),
                AllOf(FailsWith(SERIALIZER_NO_META), RaisedAt("Child")));
    EXPECT_THAT(ThrownBy([&] { packet->FinishReadMetaInfo({"A"}); }),
                AllOf(FailsWith(SERIALIZER_NO_META), RaisedAt("FinishReadMetaInfo")));
    EXPECT_THAT(TakeAssertions(), ElementsAre(HasSubstr(c.Assertion), HasSubstr("No meta."), HasSubstr("No tags.")));
  }
}

TEST(Deserializer, TakesTheBinaryFormWithAnyRoot)
{
  const Common::Bytes packet = Hex("'BXML' 0101 00 01'R' 00 02 00  01 01'A' 00 01 02'42'  00");
  EXPECT_EQ(ReadAs<int>(*Open(Common::AsText(packet)), {"A"}), 42);
}

TEST(Deserializer, PacketsLoadBackFromEitherForm)
{
  const auto fill = [](size_t count, const std::function<void(Serializer&)>& write) {
    const auto serializer = CreateXMLPacketSerializer(0, 0);
    for (size_t i = 0; i < count; ++i)
      write(*serializer);
    return Finish(*serializer);
  };
  const struct
  {
    const char* Name;
    std::string Text;
  } packets[] = {
    {"94,000 empty strings", fill(94'000, [](Serializer& s) { s.Write({"Value"}, String()); })},
    {"60,000 empty objects", fill(60'000,
                                  [](Serializer& s) {
                                    const SerializerTagScope object(s, {"Object", 1});
                                  })},
    {"36,500 objects of one int", fill(36'500,
                                       [](Serializer& s) {
                                         const SerializerTagScope object(s, {"Object", 1});
                                         s.Write({"Value"}, 1);
                                       })},
    {"20,000 objects as the browser keeps them",
     fill(20'000,
          [](Serializer& s) {
            const SerializerTagScope object(s, {ObjectTag().Name, 3, Traits({{"Owner", "String", "x"}})});
            s.Write(ClassIdTag(), Common::GUID{7});
            s.Write({"ComputerName"}, String(u"host"));
            s.Write({"LastContactTime", 2}, uint64_t{9});
            s.Write({"Certificate"}, Common::Bytes{1, 2, 3});
          })},
  };
  for (const auto& p : packets)
  {
    SCOPED_TRACE(p.Name);
    const LoadResult text = Load(p.Text);
    ASSERT_TRUE(text.Loaded);
    const std::string binary = Save(text.Document, XML_SAVE_BINARY);
    ASSERT_FALSE(binary.empty());
    EXPECT_EQ(Load(binary).Outcome(), text.Outcome());
    EXPECT_NE(Open(binary)->GetCurrentTag().Name, "");
  }
}

TEST(Deserializer, APacketBeyondTheBudgetIsNotReadAtAll)
{
  EXPECT_EQ(Open(AttributeFlood(64, 4'000))->GetCurrentTag().Name, "");
  EXPECT_THAT(TakeAssertions(), ElementsAre(HasSubstr("Cannot read xml document from string.")));
}

} // namespace
