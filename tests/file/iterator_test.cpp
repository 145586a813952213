/*
 * Compares what directory iterators report with what lstat says about the same entries, and checks
 * how iterators behave at their end, after an entry has vanished and when they are of a foreign
 * type. The fixture walks a listing and looks each entry up again by name and by identifier, so
 * three ways of reaching an entry must agree. Failures land on the object that was asked: the
 * iterator for its own queries, the directory for opening or finding something. A test of the
 * clock and the time zone closes the file.
 */
#include "on_disk.h"

#include <file/clock.h>

#include <map>

#include <fcntl.h>
#include <sys/sysmacros.h>

namespace
{

using namespace Testing;
using testing::FieldsAre;
namespace fs = std::filesystem;

// Rounds towards the past even before 1970, as tv_nsec counts forward from the second: {-2,
// 750'000'000} gives -2000 + 750 = -1250.
int64_t Milliseconds(const timespec& time)
{
  return time.tv_sec * 1000 + time.tv_nsec / 1'000'000;
}

class Iterator : public OnDisk
{
protected:
  // Asks for the type first, before any query that needs a stat, and once more after them, so both
  // sources of the answer are checked.
  void ExpectSameAsLstat(i_dir::iterator& entry, uint32_t type)
  {
    const std::string name = Common::ToUtf8(entry.GetName());
    SCOPED_TRACE(name);
    const auto status = Lstat(Temp / name);
    EXPECT_EQ(entry.GetType(), type);
    // st_blocks counts units of 512 bytes, whatever block size the file system uses.
    EXPECT_THAT(std::tuple(entry.GetSize(), entry.GetAllocatedSize(), entry.GetInode(), entry.GetLinkCount()),
                FieldsAre(status.st_size, status.st_blocks * 512, status.st_ino, status.st_nlink));
    EXPECT_THAT(std::tuple(entry.GetModificationTime(), entry.GetChangeTime(), entry.GetAccessTime()),
                FieldsAre(Milliseconds(status.st_mtim), Milliseconds(status.st_ctim), Milliseconds(status.st_atim)));
    EXPECT_THAT(std::tuple(entry.GetUnixMode(), entry.GetUid(), entry.GetGid()),
                FieldsAre(status.st_mode, status.st_uid, status.st_gid));
    // Entries that are not devices take part too; both sides then have to agree on the number that
    // lstat gives for them.
    EXPECT_EQ(makedev(entry.GetMajor(), entry.GetMinor()), status.st_rdev);
    EXPECT_EQ(entry.GetType(), type) << "now from the stat";
    EXPECT_EQ(entry.IsHidden(), name[0] == '.');
    EXPECT_EQ(entry.GetLinkTarget() != nullptr, type == ENTRY_SYMLINK);
  }

  /// Checks that the directory lists exactly these, and that each is also found by name and by identifier.
  void ExpectListing(std::map<String, uint32_t> types)
  {
    // Each name met is taken out of the map. A name that is listed twice or was not expected
    // therefore fails at the assertion, and one that was never listed is left over for the check
    // after the loop.
    const auto entry = Dir->GetIterator();
    for (; !entry->Bad(); entry->Next())
    {
      const auto expected = types.extract(entry->GetName());
      ASSERT_TRUE(expected) << Common::ToUtf8(entry->GetName());
      ExpectSameAsLstat(*entry, expected.mapped());
      ExpectSameAsLstat(*Dir->GetIterator(entry->GetName()), expected.mapped());
      // The temporary identifier lives until the end of the full expression, long enough for the
      // search.
      ExpectSameAsLstat(*Dir->GetIterator(entry->GetIdentifier().get()), expected.mapped());
    }
    EXPECT_THAT(types, testing::IsEmpty());
    // Running off the end is itself reported as a failure, with an error number of 0 because no
    // system call failed.
    EXPECT_THAT(entry->GetError(), AllOf(FailsWith(FILE_UNEXPECTED_END), HasParam("path", Temp / ""), Because(0)));
  }
};

TEST_F(Iterator, ListsEveryOrdinaryKindOfEntry)
{
  WriteFile(Temp / "file.", "abc");
  // A name that begins with two dots must not be mistaken for the parent entry.
  WriteFile(Temp / "..sparse", "");
  // 5 GiB needs more than 32 bits, and since nothing is written, the size and the allocated size
  // differ widely. The cast keeps the shift from overflowing an int.
  fs::resize_file(Temp / "..sparse", uint64_t{5} << 30);
  fs::create_directory(Temp / "dir");
  // The target does not exist, so a query that followed the link would fail.
  fs::create_symlink("nowhere", Temp / "link");
  ASSERT_EQ(mkfifo((Temp / "fifo").c_str(), 0600), 0);
  Dir->CreateDeviceNode(u"socket", ENTRY_SOCKET, 0600, 0, 0);
  ASSERT_TRUE(fs::is_socket(Temp / "socket"));
  // Access time, then modification time: -1250 ms lies before 1970, and 1.500999999 s must be cut
  // to 1500 ms, not rounded to 1501.
  const timespec times[] = {{-2, 750'000'000}, {1, 500'999'999}};
  ASSERT_EQ(utimensat(AT_FDCWD, (Temp / "file.").c_str(), times, 0), 0);

  ExpectListing({{u"file.", 0}, {u"..sparse", 0}, {u"fifo", 3}, {u"socket", 4}, {u"link", 5}, {u"dir", 128}});
}

TEST_F(Iterator, ListsDevices)
{
  // The first node is made directly, to find out whether the process has the right before the
  // library is asked.
  if (mknod((Temp / "char").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
    GTEST_SKIP() << "Only root may make device nodes";
  // Neither number fits in 8 bits, and the minor one does not fit in 16, so a device number packed
  // too tightly would come back changed.
  Dir->CreateDeviceNode(u"block", ENTRY_BLOCK_DEVICE, 0600, 300, 70'000);
  // Owner and group differ, so an exchange of the two would be noticed.
  Dir->SetUnixOwner(u"block", 12, 34);
  EXPECT_EQ(Lstat(Temp / "block").st_rdev, makedev(300, 70'000));
  ExpectListing({{u"char", 1}, {u"block", 2}});
}

TEST_F(Iterator, AtItsEndAnswersDefaultsAndOpensNothing)
{
  // The folder is empty, so the iterator is at its end from the start. Creating it is no failure
  // of the directory.
  const auto end = Dir->GetIterator();
  EXPECT_THAT(Dir->GetError(), Succeeds());
  EXPECT_FALSE(end->Next());
  EXPECT_EQ(String(end->GetName()), u"");
  EXPECT_FALSE(end->GetIdentifier());
  // These queries must also leave the pending failure as it is: it is still the unexpected end
  // when it is taken further down.
  EXPECT_THAT(
    std::tuple(end->GetSize(), end->GetAllocatedSize(), end->GetUnixMode(), end->GetLinkCount(), end->IsHidden()),
    FieldsAre(0, 0, 0xFFFFFFFF, 1, true));
  // This failure is raised on the directory that was asked to open, not on the iterator.
  EXPECT_FALSE(Dir->OpenDir(end.get()));
  EXPECT_THAT(Dir->GetError(), AllOf(FailsWith(FILE_OPEN_FAILED), RaisedAt("GetPath")));

  EXPECT_THAT(end->TakeError(), FailsWith(FILE_UNEXPECTED_END));
  // With the end's failure taken, the attempt to stat an entry that is not there can report its
  // own.
  end->GetSize();
  EXPECT_THAT(end->GetError(), AllOf(FailsWith(FILE_READ_FAILED), RaisedAt("StatFile")));
}

TEST_F(Iterator, AListingLooksAgainWhereASelfIteratorRemembers)
{
  fs::create_symlink("../x", Temp / "link");
  // The link is the only entry, so both iterators stand on it, one as part of a listing and one
  // found by name.
  const auto listing = Dir->GetIterator();
  const auto self = Dir->GetIterator(u"link");
  EXPECT_EQ(String(listing->GetLinkTarget()), u"../x");
  EXPECT_EQ(String(self->GetLinkTarget()), u"../x");

  fs::remove(Temp / "link");
  EXPECT_EQ(String(self->GetLinkTarget()), u"../x");
  // The size of a link is the length of its target, and "../x" has 4 characters. It is first asked
  // for after the removal, so it must come from what the iterator learnt earlier.
  EXPECT_EQ(self->GetSize(), 4U);
  // A listing that has not yet needed a stat does one now, finds nothing, answers 0 and keeps the
  // failure.
  EXPECT_EQ(listing->GetSize(), 0U);
  const auto gone =
    AllOf(FailsWith(FILE_NOT_FOUND), RaisedAt("DoStat"), HasParam("path", Temp / "link"), Because(ENOENT));
  EXPECT_THAT(listing->GetError(), gone);
  EXPECT_FALSE(Dir->GetIterator(u"link"));
  EXPECT_THAT(Dir->GetError(), gone);
}

TEST_F(Iterator, ASelfIteratorHasOneEntry)
{
  // The root has no last path component to take a name from, so its name is the slash.
  EXPECT_EQ(String(DirAt("/")->GetSelfIterator()->GetName()), u"/");
  const auto self = Dir->GetSelfIterator();
  EXPECT_EQ(self->GetName(), fs::path(Temp.Path()).filename().u16string());
  EXPECT_FALSE(self->Next());
  EXPECT_THAT(self->GetError(), AllOf(FailsWith(FILE_NOT_SUPPORTED), RaisedAt("Next")));
}

TEST_F(Iterator, AnyListedEntryCanBeOpened)
{
  // A valid name, a byte that is not UTF-8, and the encoding of U+F8FF, which is the character
  // that stands for the byte FF in a converted name. Each file contains its own name, so opening
  // the wrong one of the last two would show.
  for (const std::string native : {"caf\xC3\xA9", "\xFF", "\xEF\xA3\xBF"})
    WriteFile(Temp / native, native);

  std::vector<std::string> contents;
  for (const auto entry = Dir->GetIterator(); !entry->Bad(); entry->Next())
  {
    const auto identifier = entry->GetIdentifier();
    // The limit of 9 exceeds the longest content, 5 bytes, so extra bytes would be seen.
    const std::string content = ReadUpTo(*Dir->OpenI(entry->GetName(), false), 9);
    EXPECT_EQ(ReadUpTo(*Dir->OpenI(entry.get(), false), 9), content);
    EXPECT_EQ(ReadUpTo(*Dir->OpenIO(identifier.get(), false), 9), content);
    contents.push_back(content);
  }
  EXPECT_THAT(contents, testing::UnorderedElementsAre("caf\xC3\xA9", "\xFF", "\xEF\xA3\xBF"));
}

TEST_F(Iterator, IdentifiersSortByTheirBytes)
{
  // As a signed char FF would be -1 and sort before "a"; the bytes have to be compared as
  // unsigned.
  const the_identifier none(u"z", nullptr, 0), low(u"y", "a", 2), high(u"x", "\xFF", 2);
  EXPECT_LT(Dir->CompareIdentifiers(&none, &low), 0);
  EXPECT_GT(Dir->CompareIdentifiers(&high, &low), 0);
  EXPECT_EQ(Dir->CompareIdentifiers(&low, low.Clone().get()), 0);
  EXPECT_EQ(Dir->CompareIdentifiers(&none, &none), 0);
  EXPECT_THAT(Dir->GetError(), Succeeds());
}

TEST_F(Iterator, ForeignIteratorsAndIdentifiersAreRefused)
{
  // Its name is ".", which could be opened, so a refusal can only come from the type of the
  // object.
  struct Foreign : i_dir::iterator, file_identifier
  {
    bool Next() override { return false; }
    std::unique_ptr<file_identifier> GetIdentifier() override { return nullptr; }
    const char16_t* GetName() override { return u"."; }
    uint64_t GetSize() override { return 0; }
    uint32_t GetType() override { return ENTRY_DIRECTORY; }
    std::unique_ptr<file_identifier> Clone() const override { return nullptr; }
  } foreign;
  // The object is both an iterator and an identifier, so passing its address directly would be
  // ambiguous between the overloads. These pointers choose one.
  i_dir::iterator* entry = &foreign;
  const file_identifier* identifier = &foreign;

  EXPECT_FALSE(Dir->OpenI(entry, true));
  // Taking the failure clears it; otherwise the next check could be met by this one.
  EXPECT_THAT(Dir->TakeError(), FailsWith(FILE_OPEN_FAILED));
  EXPECT_FALSE(Dir->OpenDir(identifier));
  EXPECT_THAT(Dir->TakeError(), FailsWith(FILE_OPEN_FAILED));
  EXPECT_FALSE(Dir->GetIterator(identifier));
  EXPECT_THAT(Dir->TakeError(), FailsWith(FILE_OPEN_FAILED));
  // Only the failure matters here, so the result is dropped.
  Dir->CompareIdentifiers(nullptr, identifier);
  EXPECT_THAT(Dir->TakeError(), FailsWith(FILE_OPEN_FAILED));
}

TEST(Clock, CountsMillisecondsAndKnowsTheZone)
{
  // Two readings of the same clock enclose the call, so no tolerance is needed.
  timespec before{}, after{};
  clock_gettime(CLOCK_REALTIME, &before);
  const int64_t now = GetTickMs();
  clock_gettime(CLOCK_REALTIME, &after);
  EXPECT_THAT(now, AllOf(testing::Ge(Milliseconds(before)), testing::Le(Milliseconds(after))));

  // In this notation the sign is reversed: "EAST-2" lies two hours east of UTC. The expected
  // offset is what must be added to local time to reach UTC, -2 * 3600 * 1000 ms. The setting
  // stays in force for the rest of the process.
  setenv("TZ", "EAST-2", 1);
  tzset();
  EXPECT_EQ(GetLocalTimeOffsetMs(), -7'200'000);
}

} // namespace
