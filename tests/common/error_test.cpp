/*
 * Tests chains of error records: how they are built, shared between copies, given reasons, and
 * turned into bytes and back. An Error points to its first record, and each record to its reason,
 * so most tests compare the codes along the chain. Changing an error must not show in its copies,
 * which is why many tests change one copy and then look at the other. The byte tests fix the exact
 * format and what is left of damaged input.
 */
#include <support/errors.h>
#include <support/files.h>

#include <common/buffer.h>
#include <common/error_bytes.h>
#include <common/error_kind.h>
#include <common/text.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace
{

using namespace Common;
using namespace Testing;
using testing::AllOf;
using testing::Field;
using testing::StrEq;

constexpr SourceUnit Unit{"tests/errors"};
constexpr CodedMessage NOT_FOUND{0x40011, 7343};
// The first type is that of the message text, and the other three belong to `ansi`, `wide` and
// `number` in this order. `$module` takes no argument in Make.
constexpr ErrorKind<char16_t, const char*, const char16_t*, uint64_t> MixedRecord{"ansi,wide,number,$module"};

// Lists the codes from the error itself down to its last reason; success gives an empty list.
std::vector<uint32_t> Codes(const Error& error)
{
  std::vector<uint32_t> codes;
  for (const ErrorRecord* record = error.Head(); record; record = record->Next)
    codes.push_back(record->Code);
  return codes;
}

Bytes Serialize(const Error& error)
{
  uint32_t length = 0;
  const auto bytes = SerializeError(error, length);
  return {bytes.get(), bytes.get() + length};
}

Error Deserialize(ByteView bytes)
{
  // Starts with a failure, so that a read which leaves the error untouched cannot pass for
  // success.
  Error error(99, Unit.Here());
  DeserializeError(error, bytes.data(), bytes.size());
  return error;
}

TEST(Error, CodeZeroIsSuccess)
{
  EXPECT_EQ(Error(0, Unit.Here()).Head(), nullptr);
  EXPECT_EQ(Error(0, u"ignored", Unit.Here()).Head(), nullptr);
  EXPECT_THAT(ErrorSuccess, Succeeds());
}

TEST(Error, SitesOfOneUnitDifferByTheirLines)
{
  const Error error(7, Unit.At(110));
  EXPECT_THAT(error, AllOf(RaisedAt("TestBody", 110), HasParam("$module", "korvane_addon")));
  EXPECT_STREQ(error.Head()->Location.File, "tests/errors");
  // Sites count along with the lines: 110 - 10 = 100.
  EXPECT_EQ(error.Head()->Location.Site - Unit.At(10).Site, 100U);
  EXPECT_NE(error.Head()->Location.Site, SourceUnit("tests/other").At(110).Site);
}

TEST(Error, ReferencesTableTextsAndCopiesAllOthers)
{
  String text = GetMessageText(NOT_FOUND.Key);
  const Error referenced(NOT_FOUND, Unit.Here());
  const Error copied(NOT_FOUND.Code, text.c_str(), Unit.Here());
  EXPECT_EQ(referenced.Head()->Size, sizeof(ErrorRecord) + 8);
  // A copied text adds two bytes for each UTF-16 unit and for the closing zero, while a text from
  // the table adds nothing.
  EXPECT_EQ(copied.Head()->Size, referenced.Head()->Size + 2 * (text.size() + 1));

  // Overwrites the buffer that `copied` was made from, so a record that only pointed there would
  // now read as x's.
  text.assign(text.size(), u'x');
  EXPECT_EQ(referenced.Head()->Text(), u"The file or directory does not exist.");
  EXPECT_EQ(copied.Head()->Text(), referenced.Head()->Text());
  // A narrow text is widened byte by byte and not decoded as UTF-8: two bytes give two characters.
  EXPECT_EQ(Error(1, "\xC3\xA9", Unit.Here()).Head()->Text(), u"\u00C3\u00A9");
  EXPECT_EQ(Error(1, static_cast<const char*>(nullptr), Unit.Here()).Head()->Text(), u"");
}

TEST(Error, KindAnswersEachParameterOnlyByItsNameAndType)
{
  const Error original = MixedRecord.Make(NOT_FOUND, "ab", u"\u0416", 42, Unit.Here());
  Error cloned = original;
  // The record is shared with `original`, so adding a reason has to clone it. The loop then asks
  // the same of the original, the clone and a record read from bytes.
  cloned.AddPosixError(EIO);

  for (const Error& error : {original, cloned, Deserialize(Serialize(original))})
  {
    const ErrorRecord& record = *error.Head();
    EXPECT_THAT(error, AllOf(FailsWith(NOT_FOUND), HasParam("ansi", "ab"), HasParam("wide", "\u0416")));
    EXPECT_EQ(record.NumberParam("number"), 42U);
    EXPECT_STREQ(record.ParamNames(), "ansi,wide,number,$module");
    EXPECT_STREQ(record.AnsiParam("$module"), "korvane_addon");
    // A name must match in case and in full, and be asked for by its own type: `ans` is not
    // `ansi`, and `wide` has no narrow value.
    EXPECT_FALSE(record.AnsiParam("Ansi") || record.AnsiParam("ans") || record.AnsiParam("wide") ||
                 record.WideParam("number") || record.WideParam("$module") || record.NumberParam("ansi"));
  }
  EXPECT_EQ(MixedRecord.Make(NOT_FOUND, nullptr, nullptr, 0, Unit.Here()).Head()->AnsiParam("ansi"), nullptr);
}

TEST(Error, ReasonReplacesTheOldOneAndLeavesCopiesAlone)
{
  using Chain = std::vector<uint32_t>;
  Error error(1, Unit.Here());
  const ErrorRecord* head = error.Head();
  // Both reasons go to the outermost error, so 3 takes the place of 2 and does not go below it.
  error.AttachReason(Error(2, Unit.Here())).AttachReason(Error(3, Unit.Here()));
  EXPECT_EQ(Codes(error), (Chain{1, 3}));
  // Nobody else holds this record, so it is changed in place.
  EXPECT_EQ(error.Head(), head);

  const Error copy = error;
  error.AttachReason(Error(NOT_FOUND, Unit.Here()));
  EXPECT_EQ(Codes(copy), (Chain{1, 3}));
  // Holds searches the reasons too, whereas Is looks at the first record alone.
  EXPECT_TRUE(error.Holds(NOT_FOUND) && !error.Is(NOT_FOUND) && !copy.Holds(NOT_FOUND));

  EXPECT_EQ(Codes(error.AttachReason(ErrorSuccess)), Chain{1});
  // The error becomes the reason of its own copy, {1} below {1}, and no cycle arises.
  EXPECT_EQ(Codes(error.AttachReason(error)), (Chain{1, 1}));
  // Success has no record to hang a reason on, so the reason itself becomes the error.
  EXPECT_EQ(Codes(Error().AttachReason(copy)), (Chain{1, 3}));
}

TEST(Error, PosixReasonKeepsItsNumberThroughAClone)
{
  const Error error = Error(NOT_FOUND, Unit.Here()).AddPosixError(ENOENT);
  // The reason names the place inside AddPosixError, so this number has to follow that line when
  // it moves.
  EXPECT_THAT(error, AllOf(Because(ENOENT), Because(RaisedAt("AddPosixError", 346))));

  // `error` still holds this reason, so attaching to it works on a clone, which must keep the
  // parameter and the text.
  const Error clone = error.Reason().AttachReason(Error(5, Unit.Here()));
  EXPECT_EQ(clone.Head()->NumberParam("code"), uint64_t{ENOENT});
  EXPECT_STREQ(clone.Head()->ParamNames(), "code,$module");
  EXPECT_EQ(ToUtf8(clone.Head()->Text()), std::strerror(ENOENT));
}

TEST(Error, ThreadsShareOneChain)
{
  Error shared = Error(1, "text", Unit.Here()).AddPosixError(EIO);
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t)
  {
    threads.emplace_back([shared] {
      // Each round clones the first record over the shared chain, giving 1, 1, POSIX_ERROR, so the
      // second reason is the one to check.
      for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(Error(shared).AttachReason(shared).Reason().Reason().Code(), POSIX_ERROR);
    });
  }
  // Gives up this thread's share while the others may still run; their captured copies have to
  // keep the chain alive.
  shared = {};
}

TEST(ErrorBytes, HaveThisExactForm)
{
  // Numbers are written with the low byte first: the code 0x40011 in four bytes, the site and
  // number parameters in eight. Texts are UTF-8 with a closing zero. Each parameter is its name, a
  // letter for its type and the value, and an empty name ends the record.
  Error error = MixedRecord.Make(0x40011, u"\u00E9", "a", u"\u0416", 0x102, {0x1122334455667788, "f", "g", 7});
  error.AttachReason(Error(2, ErrorLocation{}));
  const Bytes golden = Hex("01"
                           "11000400 8877665544332211 C3A900"
                           "'ansi'00'Aa'00 'wide'00'W'D09600 'number'00'N'0201000000000000"
                           "'$module'00'Akorvane_addon'00 '$file'00'Af'00 '$func'00'Ag'00"
                           "'$line'00'N'0700000000000000 00"
                           "02000000 0000000000000000 00 '$module'00'Akorvane_addon'00 00");
  EXPECT_EQ(Serialize(error), golden);
  EXPECT_EQ(Serialize(Deserialize(golden)), golden);
  EXPECT_EQ(Serialize(ErrorSuccess), Bytes{1});

  // The names outlive the bytes that they came in, in the record's own block, which a clone copies.
  Error read = Deserialize(Bytes(golden));
  const ErrorRecord* head = read.Head();
  const auto* block = reinterpret_cast<const char*>(head);
  EXPECT_THAT(head->Location,
              AllOf(Field(&ErrorLocation::File, StrEq("f")), Field(&ErrorLocation::Function, StrEq("g"))));
  EXPECT_TRUE(head->Location.File > block && head->Location.File < block + head->Size);
  EXPECT_TRUE(head->Location.Function > block && head->Location.Function < block + head->Size);
  Error clone = read;
  // `read` shares the record, so taking the reason off makes a clone, which must still have its
  // names after the original is released.
  clone.AttachReason(nullptr);
  read = {};
  // The second record takes 37 bytes: 4 for the code, 8 for the site, 1 for the empty text, 8 + 1
  // + 14 for `$module` and its value, and 1 for the end.
  EXPECT_EQ(Serialize(clone), Bytes(golden.begin(), golden.end() - 37));

  const size_t firstEnds = golden.size() - 37;
  for (size_t length = 0; length < golden.size(); ++length)
  {
    const Bytes cut(golden.data(), golden.data() + length);
    // A record counts only when it is complete: a cut within the first leaves nothing, and one
    // within the second leaves the first alone.
    EXPECT_EQ(Codes(Deserialize(cut)).size(), length < firstEnds ? 0U : 1U) << length;
  }
}

TEST(ErrorBytes, GiveALoneSurrogateAsTheReplacementCharacter)
{
  const String wide{u'y', 0xD800};
  // The text begins with a lone low surrogate and ends with a lone high one. The proper pair
  // between them must come through unchanged.
  const Error error =
    MixedRecord.Make(1, u"\xDC00x\U0001F600\xD83D", "a", wide.c_str(), 2, {0x1122334455667788, "f", "g", 7});
  const Error read = Deserialize(Serialize(error));
  ASSERT_EQ(Codes(read), std::vector<uint32_t>{1});
  EXPECT_EQ(read.Head()->Text(), u"\uFFFDx\U0001F600\uFFFD");
  EXPECT_EQ(String(read.Head()->WideParam("wide")), u"y\uFFFD");
}

// One record of many parameters takes about as long as the same parameters in small records.
TEST(ErrorBytes, AreReadAndWrittenInTimeInProportionToTheirSize)
{
  constexpr size_t params = 16'384;
  const auto chainOf = [](size_t records) {
    Bytes bytes = Hex("01");
    for (size_t record = 0, param = 0; record < records; ++record)
    {
      const Bytes header = Hex("01000000 0000000000000000 00");
      bytes.insert(bytes.end(), header.begin(), header.end());
      for (size_t last = param + params / records; param < last; ++param)
      {
        const std::string name = "p" + std::to_string(param);
        bytes.insert(bytes.end(), name.begin(), name.end() + 1);
        const Bytes value = Hex("'N'0100000000000000");
        bytes.insert(bytes.end(), value.begin(), value.end());
      }
      bytes.push_back(0);
    }
    return bytes;
  };
  const auto timeOf = [](const Bytes& bytes) {
    auto best = std::chrono::steady_clock::duration::max();
    // The best of three runs counts, which keeps a pause of the machine out of the comparison.
    for (int run = 0; run < 3; ++run)
    {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(Serialize(Deserialize(bytes)), bytes);
      best = std::min(best, std::chrono::steady_clock::now() - start);
    }
    return best;
  };
  const auto inOne = timeOf(chainOf(1));
  // This makes 1024 records of 16 parameters each, the same 16384 in total.
  const auto inMany = timeOf(chainOf(params / 16));
  // Work that grew with the square of a record's parameters would take 16384² steps against 1024 ×
  // 16², or 1024 times as many, far beyond the factor of 10.
  EXPECT_LT(inOne, 10 * inMany) << std::chrono::duration<double, std::milli>(inOne).count() << " ms against "
                                << std::chrono::duration<double, std::milli>(inMany).count() << " ms";
}

TEST(DynamicBuffer, GrowsOrThrowsButNeverWrapsAround)
{
  DynamicBuffer buffer;
  ASSERT_TRUE(buffer.Append("fifteen bytes..", 15));
  // Added to the 15 bytes held, these lengths would wrap around to 14 and to 0, which would look
  // as if they fitted.
  for (const size_t length : {SIZE_MAX, SIZE_MAX - 14})
  {
    EXPECT_THROW(buffer.Append(nullptr, length), std::bad_alloc) << length;
    EXPECT_EQ(buffer.GetSize(), 15U);
  }
  // The length of 2 takes in the closing zero, which the comparison below needs.
  EXPECT_TRUE(buffer.Append("!", 2));
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer.GetData()), "fifteen bytes..!");
}

TEST(ErrorBytes, ReadingEndsBeforeAMalformedRecord)
{
  // The chain read is this record, a bad one and a good one. Only code 1 may remain, since nothing
  // after the bad record is read either.
  const std::string good = "01 01000000 0000000000000000 00 00";
  const std::string header = "02000000 0000000000000000";
  for (const std::string& bad : {
         header + "FF00 00",                            // text that is not UTF-8
         header + "00 'p'00'X'00 00",                   // unknown tag
         header + "00 'p'00'W'C08000 00",               // value that is not clean UTF-8
         header + "EDA08000 00",                        // text that encodes a surrogate
         header + "00 'p'00'W'EDBFBF00 00",             // value that encodes a surrogate
         header + "00 'a,b,c'00'A'00 00",               // more names than values
         std::string("00000000 0000000000000000 00 00") // code 0
       })
    EXPECT_EQ(Codes(Deserialize(Hex(good + bad + header + "00 00"))), std::vector<uint32_t>{1}) << bad;

  // The first byte must be 1; with 2 the rest is ignored.
  EXPECT_THAT(Deserialize(Hex("02" + header + "00 00")), Succeeds());
  const Error numberedFile = Deserialize(Hex("01" + header + "00 '$file'00'N'0900000000000000 00"));
  EXPECT_THAT(numberedFile.Head()->ParamNames(), StrEq("$file"));
  // `$file` gives the location only when it is text. As a number it remains an ordinary parameter.
  EXPECT_EQ(numberedFile.Head()->Location.File, nullptr);
}

} // namespace
