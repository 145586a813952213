/*
 * Hands chunk streams built in memory to a restore and compares the item on disk, or the error,
 * with what the stream calls for. Windows streams are assembled from records whose stated sizes
 * are independent of the bytes they carry, so a stream can contradict itself. Failing restores are
 * also checked for leftovers, and a directory is the one thing that may stay. The tests that mount
 * a file system enter the sandbox before they do so.
 */
#include "fixture.h"

#include <support/process.h>
#include <support/sandbox.h>

#include <sys/mount.h>

namespace
{

using namespace Testing;
using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Pair;

class RestoreItem : public ItemTest
{};

// Size and Rest are filled in separately, so a record can claim more than it holds: {1, 5,
// "'four'"} states five bytes and brings four. NameSize counts the bytes at the front of Rest that
// form the name, and these are not part of Size.
struct Record
{
  uint32_t Id;
  int64_t Size;
  std::string Rest = ""; ///< The name and the content, for Hex.
  uint32_t NameSize = 0;
};

// Packs each record's head directly in front of its bytes, in the given order and without padding,
// into the payload of a single chunk of kind 2.
Chunk Windows(const std::vector<Record>& records)
{
  Common::ByteWriter writer;
  for (const Record& record : records)
    writer.WriteBytes(Join(Common::Pack(record.Id, 0, record.Size, record.NameSize), record.Rest));
  return {2, writer.Take()};
}

const Chunk Data{4, Hex("'data'")};

TEST_F(RestoreItem, SkipsWhatItHasNoUseFor)
{
  const Common::Bytes junk = Hex("ff");
  // Position and length matter here: kind 3 is passed over after other chunks but refused as the
  // first one, and a single byte of kind 7 is passed over while three bytes are an error, as the
  // bad streams below show.
  EXPECT_THAT(Restore({{0, junk}, {7, junk}, Data, {3, junk}, {8, junk}, {9, junk}, {10, Hex("01000000")}, {11, junk}}),
              Succeeds());
  EXPECT_EQ(ReadFile(Item), "data");

  // A stream without chunks still yields a file, an empty one that replaces the "data" restored
  // above.
  EXPECT_THAT(Restore({}), Succeeds());
  EXPECT_EQ(ReadFile(Item), "");

  // Neither type stops the restore, which goes on to write a regular file. Of the two, one raises
  // an assertion, so exactly one is collected.
  EXPECT_THAT(Restore({TypeChunk(6, 0600), TypeChunk(77, 0600), Data}), Succeeds());
  EXPECT_THAT(TakeAssertions(), ElementsAre(HasSubstr("What type is it?")));
  EXPECT_EQ(ReadFile(Item), "data");

  // Clears the regular file left by the steps above before a FIFO is restored under the same name.
  // The content and the attribute that follow its type are dropped.
  unlink(Item.c_str());
  EXPECT_THAT(Restore({TypeChunk(3, 0600, "ffff"), Data, {7, junk}}), Succeeds());
  EXPECT_EQ(Lstat(Item).st_mode, S_IFIFO | 0600);
}

TEST_F(RestoreItem, SetsBothTimesFromTheFirstThatIsKnown)
{
  // The payload is two 64-bit counts of milliseconds, and zero means unknown. 1500 becomes 1 s and
  // 500,000,000 ns; the 9000 is ignored because a known time precedes it. The chunk comes before
  // the data, so the times have to outlast the writing of the content.
  for (const auto& times : {Common::Pack(1500L, 9000L), Common::Pack(0L, 1500L)})
  {
    EXPECT_THAT(Restore({{5, Join(times, "")}, Data}), Succeeds());
    const struct stat status = Lstat(Item);
    for (const timespec& time : {status.st_mtim, status.st_atim})
      EXPECT_THAT(std::pair(time.tv_sec, time.tv_nsec), Pair(1, 500'000'000));
  }

  Requester requester({{5, Join(Common::Pack(1500L, 0L), "")}, Data});
  // With the flag 0x2 the 1500 ms are not applied, and the file keeps the time at which it was
  // written.
  EXPECT_THAT(Restore(requester, 0x2), Succeeds());
  EXPECT_GT(Lstat(Item).st_mtime, 1);
}

TEST_F(RestoreItem, RejectsBadStreamsAndLeavesNothing)
{
  // The two xattr sizes lie on either side of a limit. 0000010000000000 is 65536 in little-endian
  // order, which is accepted as a size and then fails because the bytes are missing;
  // 0100010000000000 is 65537 and is refused before any are read.
  const struct
  {
    const char* What;
    Stream Chunks;
    Common::CodedMessage Reason;
    // The function that has to raise the error, so that a case cannot pass through the same code
    // raised elsewhere.
    const char* Function;
  } cases[] = {
    {"kind 3 first", {{3, {}}}, FILE_NOT_SUPPORTED, "ProcessChunk"},
    {"short attributes", {{1, Hex("100000")}}, FILE_UNEXPECTED_END, "Read"},
    {"short times", {Data, {5, Hex("0100000000000000")}}, FILE_UNEXPECTED_END, "Read"},
    {"short type", {{6, Join(Common::Pack(28, 3, 0, 0, 0), "00")}}, FILE_UNEXPECTED_END, "Read"},
    {"huge type", {{6, Join(Common::Pack(131095, 0, 0, 0, 0), "")}}, FILE_DATA_CORRUPT, "ProcessChunk"},
    {"two types", {TypeChunk(5, 0, "0100 7800 0000"), TypeChunk(3, 0)}, FILE_DATA_CORRUPT, "MayCreate"},
    {"no minor", {TypeChunk(1, 0, "01000000")}, FILE_DATA_CORRUPT, "ProcessChunk"},
    {"no link target", {TypeChunk(5, 0)}, FILE_DATA_CORRUPT, "ProcessChunk"},
    {"endless link target", {TypeChunk(5, 0, "0000 7800 00")}, FILE_DATA_CORRUPT, "ProcessChunk"},
    {"short xattr head", {Data, {7, Hex("0700 00")}}, FILE_UNEXPECTED_END, "ProcessChunk"},
    {"short xattr", {Data, {7, Hex("0200 0000010000000000 'a' 00")}}, FILE_UNEXPECTED_END, "Read"},
    {"huge xattr", {Data, {7, Hex("0200 0100010000000000 'a' 00")}}, FILE_DATA_CORRUPT, "ProcessChunk"},
    {"short record head", {{2, Hex("01000000")}}, FILE_UNEXPECTED_END, "RestoreWindowsStream"},
    {"short record", {Windows({{1, 5, "'four'"}})}, FILE_UNEXPECTED_END, "Read"},
  };
  for (const auto& c : cases)
  {
    EXPECT_THAT(Restore(c.Chunks), RestoreFailsWith(AllOf(FailsWith(c.Reason), RaisedAt(c.Function)))) << c.What;
    EXPECT_FALSE(ItemExists()) << c.What;
  }

  // The attribute 0x10 has already made a directory when the type chunk is refused. Unlike the
  // files above, it is not taken away again.
  EXPECT_THAT(Restore({{1, Hex("10000000")}, TypeChunk(0, 0)}), RestoreFailsWith(FILE_DATA_CORRUPT));
  EXPECT_TRUE(S_ISDIR(Lstat(Item).st_mode)) << "a directory stays";
}

TEST_F(RestoreItem, NeedsANameAndAReader)
{
  Requester requester;
  Requester::Reader reader(requester);
  // The first request has a reader but no name, the second a name but no reader.
  for (RestoreRequest request : {RestoreRequest{{}, &reader}, RestoreRequest{{}, nullptr, nullptr, 0, u"item"}})
  {
    Directory->IOCTL(&request);
    EXPECT_THAT(Directory->TakeError(), RestoreFailsWith(FILE_OPEN_FAILED));
  }
}

TEST_F(RestoreItem, TakesTheUnnamedDataOfAWindowsStreamAndLeavesHoles)
{
  // A record of id 9 starts with an 8-byte offset that counts towards its size, so "middle" makes
  // 8 + 6 = 14. The offsets are 512 KiB, 1 MiB and 4 MiB; the last has no content and just sets
  // the length of the file. The record with a name and the one of id 3 add neither content nor
  // progress.
  Requester requester({Windows({
    {3, 2, "'sd'"},
    {1, 5, "3a007800 'named'", 4},
    {1, 4, "'head'"},
    {9, 8, "0000080000000000"},
    {9, 14, "0000100000000000 'middle'"},
    {9, 8, "0000400000000000"},
  })});
  EXPECT_THAT(Restore(requester), Succeeds());
  EXPECT_THAT(requester.Reported, ElementsAre(4, 6));
  // st_blocks counts units of 512 bytes, so less than 512 KiB may be allocated for a file of 4
  // MiB.
  EXPECT_LT(Lstat(Item).st_blocks * 512, 1 << 19);
  EXPECT_TRUE(ReadFile(Item) == std::string(4 << 20, 0).replace(0, 4, "head").replace(1 << 20, 6, "middle"));
}

TEST_F(RestoreItem, RejectsWindowsRecordsThatDoNotFit)
{
  // In turn: an offset cut to four bytes; unnamed data twice; a block at 5 that overlaps the one
  // from 4 to 6; a negative offset; an offset of INT64_MAX, whose end overflows; a negative size;
  // a size of -4 that a name of 4 would bring to zero; and a size that overflows once the name is
  // added.
  const std::vector<Record> cases[] = {
    {{9, 4, "00000000"}},
    {{1, 1, "00"}, {1, 1, "00"}},
    {{9, 10, "0400000000000000 0000"}, {9, 9, "0500000000000000 00"}},
    {{9, 9, "ffffffffffffffff 00"}},
    {{9, 9, "ffffffffffffff7f 00"}},
    {{1, -1}},
    {{3, -4, "00000000", 4}},
    {{3, INT64_MAX, "00000000", 4}},
  };
  for (const auto& records : cases)
  {
    EXPECT_THAT(Restore({Windows(records)}), RestoreFailsWith(FILE_DATA_CORRUPT)) << &records - cases;
    EXPECT_FALSE(ItemExists());
  }
}

TEST_F(RestoreItem, LeavesNothingAfterAFailureOrCancellationOfAnyCall)
{
  // Content travels in pieces of at most 16384 bytes, so 20000 bytes are reported as 16384 and
  // 3616.
  const std::string block = '\'' + std::string(20000, 'x') + '\'';
  const Chunk attributes{1, Hex("20000000")};
  const Chunk times{5, Join(Common::Pack(1500L, 0L), "")};
  // Where the file system keeps no attributes the payload is empty, which a restore accepts.
  const Chunk xattrs{7, Hex(KeepsXattrs() ? "0700 0100000000000000 'user.a' 00 'x'" : "")};
  const struct
  {
    Stream Chunks;
    std::vector<uint64_t> Progress;
  } cases[] = {
    {{attributes, {4, Hex(block)}, times, TypeChunk(0, 0644), xattrs, {10, Hex("01000000")}}, {16384, 3616}},
    {{Windows({{3, 20000, block}, {9, 20008, "0010000000000000" + block}}), times}, {16384, 3616}},
    {{attributes, TypeChunk(5, 0777, "0100 7800 0000"), times}, {}},
    {{TypeChunk(3, 0644), times}, {}},
  };
  const size_t descriptors = CountOpenDescriptors();

  for (const auto& c : cases)
  {
    // Round n makes call n fail. Once n exceeds the number of calls, nothing fails, the name stays
    // empty, and that complete run ends the loop.
    for (size_t n = 0;; ++n)
    {
      std::string failed;
      Requester requester(c.Chunks);
      requester.Hook = FailCall(n, failed);
      const Common::Error error = Restore(requester);
      SCOPED_TRACE(testing::Message() << "case " << &c - cases << ", call " << n << ' ' << failed);
      EXPECT_EQ(CountOpenDescriptors(), descriptors);
      // remove returns whether there was an item, so this checks that one exists after an
      // undisturbed run alone, and also clears the path for the next case.
      EXPECT_EQ(std::filesystem::remove(Item), failed.empty());
      if (failed.empty())
      {
        EXPECT_THAT(error, Succeeds());
        EXPECT_EQ(requester.Reported, c.Progress);
        break;
      }
      EXPECT_THAT(error, RestoreFailsWith(failed == "IsCancelled" ? FILE_CANCELLED : INJECTED));
    }
  }
}

TEST_F(RestoreItem, LeavesNothingWhenTheCallerThrows)
{
  Requester requester({Data});
  // A throw expression takes the type of the other operand, so the lambda still returns bool. The
  // exception leaves through the restore, which has to remove the file it began.
  requester.Hook = [](std::string_view call) { return call == "Read" ? throw std::bad_alloc() : false; };
  EXPECT_THROW(static_cast<void>(Restore(requester)), std::bad_alloc);
  EXPECT_FALSE(ItemExists());
}

TEST_F(RestoreItem, FailsOnAFullDisk)
{
  RUN_IN_SANDBOX();
  ASSERT_EQ(mount("none", Temp.Path().c_str(), "tmpfs", 0, "size=16k"), 0);
  // Opened again after the mount, so that the restore works on the small file system.
  Directory = DirAt(Temp.Path());
  EXPECT_THAT(Restore({{4, Common::Bytes(1 << 20)}}), RestoreFailsWith(FILE_DISK_FULL));
  EXPECT_FALSE(ItemExists());
  umount(Temp.Path().c_str());
}

TEST_F(RestoreItem, DropsOnlyTheMachinesOwnAttributesWhereNoneAreKept)
{
  RUN_IN_SANDBOX();
  ASSERT_EQ(mount("none", Temp.Path().c_str(), "ramfs", 0, nullptr), 0);
  Directory = DirAt(Temp.Path());
  // Only the real root gets as far as the file system with a trusted attribute.
  const bool trusted = !SetXattr(Temp.Path(), "trusted.x", "") && errno == EOPNOTSUPP;
  // The leading lengths include the closing NUL: 0x11 is the 16 characters of security.selinux
  // plus one.
  EXPECT_THAT(Restore({Data,
                       {7, Hex("1100 0100000000000000 'security.selinux' 00 'x'")},
                       {7, Hex(trusted ? "1000 0100000000000000 'trusted.pfcache' 00 'x'" : "")}}),
              Succeeds());
  // A user's own attribute is not dropped silently: the refusal is reported with its name. The
  // length 6 covers no NUL, so the name is also accepted without one.
  EXPECT_THAT(Restore({Data, {7, Hex("0600 0100000000000000 'user.a' 'x'")}}),
              RestoreFailsWith(AllOf(FailsWith(FILE_NOT_SUPPORTED), RaisedAt("SetXattr"), HasParam("path1", Item),
                                     HasParam("path2", "user.a"))));
  umount(Temp.Path().c_str());
}

} // namespace
