#include "fixture.h"

#include <common/text.h>

#include <numeric>

namespace RegistryTesting
{
namespace
{

using testing::AllOf;
using Lines = std::vector<String>;

TEST_F(Registry, EveryTypeIsStoredInItsTextFormAndReadsBack)
{
  const std::pair<const char16_t*, RegistryValueData> values[] = {
    {u"text", String(u" <\"é\">\t&  ")}, {u"lines", Lines{u"one", u"", u"three"}},
    {u"dword", uint32_t{4294967295}},    {u"Qword", uint64_t{18446744073709551615U}},
    {u"bytes", Hex("FB FF 00 01")},      {u"typed", TypedBytes{0xAB, Hex("'hi'")}},
  };
  {
    const Key key = K();
    Create(*key, "a\\Inner");
    Create(*key, "S");
    Value value;
    ASSERT_THAT(key->CreateValue(u"untouched", value), Succeeds());
    for (const auto& [name, data] : values)
    {
      ASSERT_THAT(key->CreateValue(name, value), Succeeds());
      ASSERT_THAT(value->SetValue(data), Succeeds());
    }
  }

  EXPECT_EQ(ReadFile(File()), "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
                              "<registry name=\"K\">\r\n"
                              "\t<value name=\"Qword\" type=\"Tqword\">\"18446744073709551615\"</value>\r\n"
                              "\t<value name=\"bytes\" type=\"TBinaryValue\">\"+/8AAQ==\"</value>\r\n"
                              "\t<value name=\"dword\" type=\"Tdword\">\"4294967295\"</value>\r\n"
                              "\t<value name=\"lines\" type=\"TMultiString\">"
                              "<![CDATA[\"one\r\n\r\nthree\"]]></value>\r\n"
                              "\t<value name=\"text\" type=\"TString\">\" &lt;\"é\">&#9;&amp; &#32;\"</value>\r\n"
                              "\t<value name=\"typed\" type=\"TTypedBinaryValue\">\"000000AB;aGk=\"</value>\r\n"
                              "\t<value name=\"untouched\" type=\"TString\" />\r\n"
                              "\t<key name=\"S\" />\r\n"
                              "\t<key name=\"a\">\r\n"
                              "\t\t<key name=\"Inner\" />\r\n"
                              "\t</key>\r\n"
                              "</registry>\r\n");

  for (const auto& [name, expected] : values)
  {
    // Creating what exists must leave it as it is.
    Value value;
    ASSERT_THAT(K()->CreateValue(name, value), Succeeds());
    RegistryValueData data;
    EXPECT_THAT(value->GetValue(data), Succeeds());
    EXPECT_TRUE(data == expected) << ToUtf8(name);
  }
}

TEST_F(Registry, NoNameOrTextSpoilsTheFile)
{
  String everyUnit(0xFFFF, 0);
  std::iota(everyUnit.begin(), everyUnit.end(), 1);
  const String texts[] = {everyUnit,   u"a\r\nb\n\r",    u" a\n ]]> \n",
                          u"\n\xD800", u"\xDC00 \xFFFE", String(u"a\0\nb", 4)};
  for (const String& text : texts)
  {
    SCOPED_TRACE(&text - texts);
    Value value;
    ASSERT_THAT(K()->CreateValue(text.c_str(), value), Succeeds());
    ASSERT_THAT(value->SetValue(text), Succeeds());
    value.reset();

    RegistryValueData data;
    ASSERT_THAT(K()->CreateValue(text.c_str(), value), Succeeds());
    EXPECT_THAT(value->GetValue(data), Succeeds());
    EXPECT_TRUE(data == RegistryValueData(text));
  }
  EXPECT_EQ(FilesInBase(), Names{"K.config"});
}

TEST_F(Registry, StoredTextsAreReadByTheRulesOfTheirType)
{
  const RegistryValueData untouched = String(u"untouched");
  const ErrorMatcher badText = AllOf(FailsWith(0xBE0062), RaisedAt("Deserialize", 1043));
  const ErrorMatcher badType = AllOf(FailsWith(0xBE0063), RaisedAt("Deserialize", 1042));
  const struct
  {
    std::string Type, Text;
    RegistryValueData Data;
    ErrorMatcher Outcome = Succeeds();
  } cases[] = {
    {"TString", "bare", String(u"bare")},
    {"TString", "one\"quote", String(u"one\"quote")},
    {"TString", "x\"in\"side\"y", String(u"in\"side")},
    {"TMultiString", "\"\"", Lines{u""}},
    {"TMultiString", "\"a&#10;&#10;\"", Lines{u"a", u""}},
    {"Tdword", "\" 5\"", uint32_t{5}},
    {"Tdword", "\"5 \"", untouched, badText},
    {"Tdword", "\"\"", untouched, badText},
    {"Tdword", "4294967296", untouched, badText},
    {"Tqword", "4294967296", uint64_t{4294967296}},
    {"Tqword", "18446744073709551616", untouched, badText},
    {"Tdword", "-1", untouched, badText},
    {"Tdword", "-4294967295", untouched, badText},
    {"Tdword", "\" +5\"", untouched, badText},
    {"Tqword", "-1", untouched, badText},
    {"Tqword", "-0", untouched, badText},
    {"TBinaryValue", "", Bytes()},
    {"TBinaryValue", "aGk", untouched, badText},
    {"TTypedBinaryValue", "\" 00001f ;\"", TypedBytes{0x1F, {}}},
    {"TTypedBinaryValue", "000001F;aGk=", untouched, badText},
    {"TTypedBinaryValue", "0000000G;aGk=", untouched, badText},
    {"TTypedBinaryValue", "00000001;*", untouched, badText},
    {"tstring", "x", untouched, badType},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.Type + ' ' + c.Text);
    WriteFile(File(), KeyXml("K", "<value name='V' type='" + c.Type + "'>" + c.Text + "</value>"));
    RegistryValueData data = untouched;
    EXPECT_THAT(ReadRegistryValueRaw(*K(), u"V", data), c.Outcome);
    EXPECT_TRUE(data == c.Data);
  }
}

} // namespace
} // namespace RegistryTesting
