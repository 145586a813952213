/*
 * Checks the text, encoding, GUID, number and byte-reading helpers against ICU, OpenSSL or
 * expected values written out here. Bad input matters as much as good: the tests also pin down
 * what a failed call leaves in its output and whether it raises an assertion. The tests share no
 * state of their own, though the GUID test reads the list of recorded assertions.
 */
#include <support/errors.h>
#include <support/files.h>

#include <common/base64.h>
#include <common/bytes.h>
#include <common/guid.h>
#include <common/md5.h>
#include <common/number_text.h>
#include <common/text.h>

#include <openssl/evp.h>
#include <unicode/unistr.h>

#include <optional>
#include <random>

namespace
{

using namespace Common;
using namespace Testing;

TEST(Utf, AgreesWithIcuOnEveryCharacter)
{
  icu::UnicodeString all;
  // Starts at 1, because the narrow text is passed as a C string and a zero would end it.
  for (UChar32 point = 1; point <= 0x10FFFF; ++point)
  {
    if (!U_IS_SURROGATE(point))
      all.append(point);
  }
  const String wide(all.getBuffer(), all.length());
  std::string narrow;
  all.toUTF8String(narrow);

  // The old content must be replaced, not appended to.
  String decoded = u"stale";
  EXPECT_TRUE(Utf8ToUtf16(decoded, narrow.c_str()));
  // Compared inside EXPECT_TRUE, so a mismatch does not print strings of over a million
  // characters.
  EXPECT_TRUE(decoded == wide);
  EXPECT_TRUE(ToUtf8(wide) == narrow);
}

TEST(Utf, DecodesBadInputAndSaysSo)
{
  // Overlong forms and encoded surrogates still decode to their value but report failure: E0 81 81
  // gives 1 * 64 + 1 = 0x41, an A. A value above 0x10FFFF gives one U+FFFD, while a sequence cut
  // short gives one for each of its bytes. In the last case the NUL ends the input before FF is
  // looked at, so it counts as clean.
  const struct
  {
    const char* Input;
    String Output;
    bool Clean;
  } cases[] = {
    {"C080", {0}, false},           {"E08181", u"A", false},          {"F0808181", u"A", false},
    {"EDA080", {0xD800}, false},    {"EDBFBF", {0xDFFF}, false},      {"ED9FBF EE8080", u"\uD7FF\uE000", true},
    {"F4908080", u"\uFFFD", false}, {"E282", u"\uFFFD\uFFFD", false}, {"E2 41 F8 BF", u"\uFFFDA\uFFFD\uFFFD", false},
    {"41 00 FF", u"A", true},
  };
  for (const auto& c : cases)
  {
    const Bytes input = Hex(c.Input);
    String output;
    EXPECT_EQ(Utf8ToUtf16(output, AsText(input).data(), input.size()), c.Clean) << c.Input;
    EXPECT_EQ(output, c.Output) << c.Input;
  }
}

TEST(Utf, EncodesLoneSurrogatesAndStopsAtTheCountOrNul)
{
  // Low half before high half, so the two form no pair and are encoded separately, three bytes
  // each.
  EXPECT_EQ(ToUtf8(String{0xDC00, 0xD83D, u'a'}), "\xED\xB0\x80\xED\xA0\xBD\x61");
  // The count of 1 cuts the pair, leaving only 0xD83D.
  EXPECT_EQ(ToUtf8({u"\U0001F600", 1}), "\xED\xA0\xBD");
  EXPECT_EQ(ToUtf8({u"a\0b", 3}), "a");
}

TEST(Text, UpperCasingMayGrow)
{
  // The sharp s becomes SS, so 8 code units grow to 9.
  String text = u"stra\u00DFe \u0436";
  EXPECT_TRUE(ToUpperInPlace(text));
  EXPECT_EQ(text, u"STRASSE \u0416");
}

TEST(Encodings, Md5AndBase64AgreeWithOpenSsl)
{
  // Default seed, so the bytes are the same on each run.
  std::mt19937 random;
  for (Bytes data; data.size() < 200; data.push_back(random()))
  {
    Md5Digest expected{};
    EVP_Digest(data.data(), data.size(), expected.data(), nullptr, EVP_md5(), nullptr);
    Md5Context context;
    Md5Digest digest{};
    // Two updates of uneven size exercise the buffering between calls: 199 bytes split into 66 and
    // 133, neither a multiple of MD5's 64-byte block.
    const size_t split = data.size() / 3;
    Md5Init(context);
    Md5Update(context, data.data(), split);
    Md5Update(context, data.data() + split, data.size() - split);
    Md5Final(context, digest);
    EXPECT_EQ(digest, expected) << data.size();

    // The longest input, 199 bytes, encodes to 67 * 4 = 268 characters plus the NUL that
    // EVP_EncodeBlock writes.
    uint8_t encoded[300];
    const String text(encoded, encoded + EVP_EncodeBlock(encoded, data.data(), static_cast<int>(data.size())));
    EXPECT_EQ(Base64EncodeToString(data), text);
    EXPECT_EQ(TryBase64Decode(text), data);
  }
}

TEST(Encodings, Base64SkipsWhiteSpaceAndNothingElse)
{
  // White space is allowed even between the padding signs. QR== decodes to A just as QQ== does:
  // the last four bits of R are dropped, though they are not zero.
  EXPECT_EQ(Base64DecodeToBytes(u" QU\tJD\r\nQR= =\n"), Hex("'ABCA'"));
  // U+0141 has the low byte 0x41, so narrowing it to eight bits would wrongly accept it as an A.
  for (const char16_t* bad :
       {u"QQ", u"QQ=", u"Q===", u"=", u"QUJD=", u"QUI==", u"QQ=Q", u"QQ==QQ==", u"QU-D", u"QU\u0141D"})
    EXPECT_EQ(TryBase64Decode(bad), std::nullopt) << ToUtf8(bad);
}

TEST(Guid, HasOneTextAndParsesEitherCase)
{
  const GUID guid{0x0B29FC40, 0xCA47, 0x0067, {0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA}};
  EXPECT_EQ(GuidToString(guid), "0B29FC40-CA47-0067-B31D-00DD010662DA");

  GUID parsed;
  EXPECT_TRUE(ParseGuid(parsed, "0b29fc40-ca47-0067-b31d-00dd010662da"));
  for (const char* malformed : {
         "FFFFFFFF-CA47-0067-B31D-00DD010662",    // a group short
         "0B29FC4-CA47-0067-B31D-00DD010662DAA",  // a digit moved
         "-B29FC40-CA47-0067-B31D-00DD010662DA",  // a sign
         "+B29FC40-CA47-0067-B31D-00DD010662DA",  //
         " B29FC40-CA47-0067-B31D-00DD010662DA",  // a blank
         "0x29FC40-CA47-0067-B31D-00DD010662DA",  // a prefix
         "0B29FC40-CA47-0067-B31D-00DD010662D",   // a digit short
         "0B29FC40-CA47-0067-B31D-00DD0106 2DA",  //
         "0B29FC40-CA47-0067-B31D-00DD0662-A",    //
         "0B29FC40-CA47-0067-B31D-00DD010662DA ", // something after it
         "0B29FC40 CA47-0067-B31D-00DD010662DA",  // another separator
         "0B29FC40-CA47-0067-B31D00DD-010662DA",  // a separator moved
         "0B29FC40-CA47-0067-B31D-00DD010662DG",  // no digit
         "",
       })
    EXPECT_FALSE(ParseGuid(parsed, malformed)) << malformed;
  EXPECT_FALSE(ParseGuid(parsed, nullptr));
  // No failed parse has touched the target. The first malformed text starts with FFFFFFFF, so
  // storing groups as they are read would show here.
  EXPECT_EQ(parsed, guid);
  // Just one assertion for all these calls: null text raises it, malformed text does not.
  EXPECT_THAT(TakeAssertions(), testing::ElementsAre("Assertion failed: t, file core/common/guid, line 88"));
}

TEST(NumberText, IsFormattedAsTheFlagsSay)
{
  const auto hex = [](auto format, uint32_t flags) {
    // The dots that remain show how far the formatter wrote.
    String text(13, u'.');
    format(text.data(), 0x1F, flags);
    return text;
  };
  EXPECT_EQ(hex(FormatHex16, 0), u"001F.........");
  // By these results 0x20 adds the prefix, 0x40 the suffix, and 0x10 makes both letters capital;
  // the digits are capital regardless. Flag 4 in the next case appends a NUL.
  EXPECT_EQ(hex(FormatHex16, 0x70), u"0X001FH......");
  EXPECT_EQ(hex(FormatHex32, 0x24), String(u"0x0000001F\0..", 13));
  EXPECT_EQ(hex(FormatHex32, 0x40), u"00000001Fh...");

  const auto decimal = [](uint64_t value, uint32_t flags) {
    // Room for the 20 digits of UINT64_MAX and a NUL. Flags 1 and 2 pad to 20 characters, aligned
    // right and left, and write no NUL.
    std::string text(21, '.');
    FormatUInt64Decimal(text.data(), value, flags);
    return text;
  };
  EXPECT_EQ(decimal(0, 0), "0....................");
  EXPECT_EQ(decimal(42, 1), "                  42.");
  EXPECT_EQ(decimal(42, 2), "42                  .");
  EXPECT_STREQ(decimal(UINT64_MAX, 4).c_str(), "18446744073709551615");
}

TEST(NumberText, IsParsedStrictly)
{
  const struct
  {
    const char* Text;
    std::optional<uint64_t> Value;
    // Under radix 10 a 0x prefix or an h suffix, but not both, switches to hexadecimal; under
    // radix 16 neither is accepted.
    uint32_t Radix = 10;
  } cases[] = {
    {" 42 ", 42}, {"0", 0},    {"000X1f", 31},   {"1Fh ", 31},    {"1F", 31, 16}, {"18446744073709551615", UINT64_MAX},
    {"", {}},     {"4 2", {}}, {"\t4", {}},      {"-1", {}},      {"1F", {}},     {"18446744073709551616", {}},
    {"x1F", {}},  {"0x", {}},  {"1x1", {}},      {"0x1Fh", {}},   {"h", {}},      {"0x10000000000000000", {}},
    {"1 h", {}},  {"1hh", {}}, {"0x1F", {}, 16}, {"1Fh", {}, 16},
  };
  for (const auto& c : cases)
  {
    // Starts at neither 0 nor an expected value, so the check below proves that a failed parse
    // sets it to 0.
    uint64_t value = 7;
    EXPECT_EQ(ParseUInt64(value, c.Text, c.Radix), c.Value.has_value()) << c.Text;
    EXPECT_EQ(value, c.Value.value_or(0)) << c.Text;
  }
  uint64_t value = 0;
  EXPECT_TRUE(ParseNumberW(value, u"0x1F", 10) && value == 31);
  // U+0131 has the low byte 0x31, the digit 1, and must not be narrowed to it.
  EXPECT_FALSE(ParseNumberW(value, u"\u0131", 10));
}

TEST(ByteReader, NeverLeavesItsBytesAndStaysFailed)
{
  const Bytes bytes = Hex("FEFF 'ab'00 1604 'cd'");
  ByteReader reader(bytes);
  // Little-endian: FE FF is 0xFFFE, which is -2 as a signed 16-bit number.
  EXPECT_EQ(reader.Read<int16_t>(), -2);
  EXPECT_EQ(reader.ReadText(), "ab");
  EXPECT_EQ(reader.ReadUtf16(1), u"\u0416");
  EXPECT_FALSE(reader.Failed());

  // Two bytes are left, with no NUL after them. Doubling 0x80000001 in 32 bits would wrap to 2 and
  // seem to fit, and adding UINT64_MAX to a position would wrap as well.
  const std::function<bool(ByteReader&)> overruns[] = {
    [](ByteReader& in) { return in.Read<uint32_t>() == 0; },
    [](ByteReader& in) { return in.ReadText().empty(); },
    [](ByteReader& in) { return in.ReadUtf16(0x80000001).empty(); },
    [](ByteReader& in) { return in.ReadBytes(UINT64_MAX).empty(); },
  };
  for (const auto& givesNothing : overruns)
  {
    ByteReader copy = reader;
    // The one-byte read would fit and give a nonzero letter, so the 0 shows that the failure
    // sticks.
    EXPECT_TRUE(givesNothing(copy) && copy.Read<uint8_t>() == 0 && copy.Failed());
  }
}

} // namespace
