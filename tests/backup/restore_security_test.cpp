// A restore usually runs as root, on a stream and in a directory that others had their hands on.
#include "fixture.h"

#include <common/owned.h>

#include <set>

#include <sys/sysmacros.h>

namespace
{

using namespace Testing;
using testing::AllOf;
using testing::Each;
using testing::ElementsAre;
using testing::Pair;

constexpr uint32_t Nobody = 65534;
const Chunk Data{4, Hex("'secret'")};
const Stream AsFile{Data, TypeChunk(0, 0777)};
const Stream AsDirectory{{1, Hex("10000000")}, TypeChunk(128, 0777)};

/// Owner rw, the user Nobody r, group nothing, mask r, others nothing.
constexpr const char* AccessList = "02000000 01000600ffffffff 02000400feff0000 04000000ffffffff 10000400ffffffff"
                                   "20000000ffffffff";

class RestoreSecurity : public ItemTest
{
protected:
  ~RestoreSecurity() override { EXPECT_EQ(seteuid(getuid()), 0); }

  /// For the rest of the test, files cannot be given away.
  void BecomeOrdinaryUser()
  {
    // The directory is given away while root can still do so, and then belongs to the user who
    // works in it. GTEST_SKIP leaves just this method, so callers must ask IsSkipped and return.
    if (geteuid() == 0 && (chown(Temp.Path().c_str(), Nobody, getegid()) != 0 || seteuid(Nobody) != 0))
      GTEST_SKIP() << "there is no other user";
  }

  /// The permissions that the new item has whenever a chunk is read, whatever its name meanwhile. A file in the way
  /// is not the new item.
  std::vector<uint32_t> PermissionsDuring(Stream stream)
  {
    // Files are told apart by inode, since a restore may write under one name and rename to
    // another. 0 stands for nothing in the way.
    const ino_t inTheWay = ItemExists() ? Lstat(Item).st_ino : 0;
    std::vector<uint32_t> seen;
    Requester requester(std::move(stream));
    requester.Hook = [&](std::string_view call) {
      for (const auto& entry : std::filesystem::directory_iterator(Temp.Path()))
      {
        if (call == "Read" && Lstat(entry.path()).st_ino != inTheWay)
          seen.push_back(PermissionsOf(entry.path()));
      }
      return false;
    };
    EXPECT_THAT(Restore(requester), Succeeds());
    // The matcher Each accepts an empty list, so a run that saw no new file has to fail here.
    EXPECT_FALSE(seen.empty());
    return seen;
  }

  /// The names in the directory.
  std::set<std::string> Entries() const
  {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Temp.Path()))
      names.insert(entry.path().filename());
    return names;
  }
};

TEST_F(RestoreSecurity, TouchesNothingThatIsInTheWay)
{
  const std::string file = Temp / "file";
  const std::string directory = Temp / "directory";
  WriteFile(file, "precious");
  mkdir(directory.c_str(), 0700);
  const char* item = Item.c_str();
  const Stream asLink{TypeChunk(5, 0777, "0100 7800 0000")};
  const Stream asFifo{TypeChunk(3, 0777)};
  // Make puts something under the item's name, and every stream in Refused must fail on it. The
  // hard link is not tried with AsFile, since a regular file in the way is replaced. Where no
  // device can be made, a socket serves instead.
  const struct
  {
    std::function<int()> Make;
    std::vector<Stream> Refused;
  } cases[] = {
    {[&] { return symlink("file", item); }, {AsFile, AsDirectory, asLink, {}}},
    {[&] { return symlink("directory", item); }, {AsFile, AsDirectory}},
    {[&] { return symlink("missing", item); }, {AsFile, AsDirectory}},
    {[&] { return mkfifo(item, 0600); }, {AsFile, AsDirectory, asFifo}},
    {[&] { return mknod(item, S_IFCHR | 0600, makedev(1, 3)) == 0 ? 0 : mknod(item, S_IFSOCK, 0); }, {AsFile}},
    {[&] { return mkdir(item, 0700); }, {AsFile, asLink}},
    {[&] { return link(file.c_str(), item); }, {AsDirectory, asLink, asFifo}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(&c - cases);
    ASSERT_EQ(c.Make(), 0);
    const mode_t mode = Lstat(Item).st_mode;
    for (const Stream& stream : c.Refused)
      EXPECT_THAT(Restore(stream), RestoreFailsWith(FILE_ALREADY_EXISTS));
    EXPECT_EQ(Lstat(Item).st_mode, mode);
    std::filesystem::remove(Item);
  }
  EXPECT_EQ(ReadFile(file), "precious");
  EXPECT_EQ(PermissionsOf(file), 0644);
  EXPECT_EQ(PermissionsOf(directory), 0700);
  EXPECT_FALSE(std::filesystem::exists(Temp / "missing"));
}

TEST_F(RestoreSecurity, ReusesARealDirectory)
{
  WriteFile(Item + "/child", "kept");
  // A directory, unlike a file, is not replaced: it takes the new mode and keeps its child.
  EXPECT_THAT(Restore(AsDirectory), Succeeds());
  EXPECT_EQ(PermissionsOf(Item), 0777);
  EXPECT_EQ(ReadFile(Item + "/child"), "kept");
}

TEST_F(RestoreSecurity, GivesNothingToAFileThatTakesTheNameMeanwhile)
{
  const std::string other = Temp / "other";
  WriteFile(other, "");
  Requester requester(AsFile);
  requester.Hook = [&](std::string_view call) {
    // Puts another file under the item's name while the stream is read. The mode must go to the
    // file that the restore made, so this one keeps 0644 instead of getting 0777.
    if (call == "Read")
      rename(other.c_str(), Item.c_str());
    return false;
  };
  EXPECT_THAT(Restore(requester), Succeeds());
  EXPECT_EQ(PermissionsOf(Item), 0644);
}

TEST_F(RestoreSecurity, KeepsAFilePrivateUntilItsModeIsApplied)
{
  // The first round leaves an item with 0777, so the second has a file in the way whose open mode
  // must not pass to the new one early.
  for (const char* what : {"a new file", "an overwritten one"})
  {
    EXPECT_THAT(PermissionsDuring(AsFile), Each(0600)) << what;
    EXPECT_EQ(PermissionsOf(Item), 0777) << what;
  }
}

TEST_F(RestoreSecurity, ReplacesAFileInTheWayAndLeavesItAsItWas)
{
  const std::string victim = Temp / "victim";
  WriteFile(victim, "precious");
  chmod(victim.c_str(), 04755);
  // Item and victim are one file with two names, so a restore that wrote into it instead of
  // replacing it would show through victim.
  ASSERT_EQ(link(victim.c_str(), Item.c_str()), 0);
  SetXattr(victim, "user.old", "x");
  SetXattr(victim, "system.posix_acl_access", Common::AsText(Hex(AccessList)));
  const Common::Descriptor opened(open(victim.c_str(), O_RDWR | O_CLOEXEC));
  const struct stat before = Lstat(victim);
  const auto attributes = XattrsOf(victim);

  // The second chunk is cut short, so the restore fails after its data was read.
  EXPECT_THAT(Restore({Data, {6, Hex("00")}}), RestoreFailsWith(FILE_UNEXPECTED_END));
  EXPECT_EQ(ReadFile(Item), "precious") << "a failed restore leaves the old file";
  EXPECT_EQ(Entries(), (std::set<std::string>{"item", "victim"}));

  EXPECT_THAT(Restore({Data, TypeChunk(0, 0640)}), Succeeds());
  EXPECT_EQ(ReadFile(Item), "secret");
  EXPECT_EQ(PermissionsOf(Item), 0640);
  EXPECT_THAT(XattrsOf(Item), testing::IsEmpty());
  EXPECT_EQ(Entries(), (std::set<std::string>{"item", "victim"}));

  const struct stat after = Lstat(victim);
  // The link count and change time are left out: replacing the item takes one name from the old
  // file and alters both.
  EXPECT_EQ(std::tie(after.st_mode, after.st_uid, after.st_size, after.st_mtim.tv_nsec),
            std::tie(before.st_mode, before.st_uid, before.st_size, before.st_mtim.tv_nsec));
  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_EQ(XattrsOf(victim), attributes);
  char read[16] = {};
  EXPECT_EQ(pread(opened.Get(), read, sizeof(read), 0), 8) << "a descriptor open on the old file keeps it";
}

TEST_F(RestoreSecurity, ADataOnlyStreamLeavesTheSetIdBitsBehind)
{
  const bool root = geteuid() == 0;
  // The owner is kept in both cases; the first loses its set-id bits, 06755 to 0755, and the
  // second has none to lose.
  const struct
  {
    uint32_t Owner;
    uint32_t Mode;
    uint32_t Result;
  } cases[] = {{geteuid(), 06755, 0755}, {root ? Nobody : geteuid(), 0640, 0640}};
  for (const auto& c : cases)
  {
    WriteFile(Item, "old");
    // The owner goes first, as a change of owner can clear the set-id bits that chmod sets. The -1
    // keeps the group.
    ASSERT_EQ(lchown(Item.c_str(), c.Owner, -1), 0);
    chmod(Item.c_str(), c.Mode);
    const Common::Descriptor opened(open(Item.c_str(), O_RDONLY | O_CLOEXEC));

    Requester requester({Data, {7, {}}});
    EXPECT_THAT(Restore(requester, BACKUP_DATA_ONLY), Succeeds());
    EXPECT_EQ(ReadFile(Item), "secret");
    EXPECT_EQ(Lstat(Item).st_mode, S_IFREG | c.Result);
    EXPECT_EQ(Lstat(Item).st_uid, c.Owner);
    // The name now leads to the new file, so the old one is asked through its descriptor. Its mode
    // is unchanged: the bits were left off the new file, not taken from the old.
    struct stat old = {};
    fstat(opened.Get(), &old);
    EXPECT_EQ(old.st_mode, S_IFREG | c.Mode);
    unlink(Item.c_str());
  }
}

TEST_F(RestoreSecurity, FailsWhereTheDirectoryTakesNoNewEntry)
{
  BecomeOrdinaryUser();
  if (IsSkipped())
    return;
  WriteFile(Item, "old");
  // Anyone may write the item itself, while the directory at 0555 takes no new names. A restore
  // that fell back on writing in place would succeed, so the failure shows that it does not.
  chmod(Item.c_str(), 0666);
  chmod(Temp.Path().c_str(), 0555);
  EXPECT_THAT(Restore({Data, TypeChunk(0, 0600)}),
              RestoreFailsWith(AllOf(FailsWith(FILE_CREATE_FAILED), RaisedAt("Create"), HasParam("path", Item),
                                     Because(AllOf(FailsWith(FILE_ACCESS_DENIED), Because(EACCES))))));
  chmod(Temp.Path().c_str(), 0755);
  EXPECT_EQ(ReadFile(Item), "old");
  EXPECT_EQ(Entries(), std::set<std::string>{"item"});
}

TEST_F(RestoreSecurity, WithoutAModeLeavesWhatCreateWould)
{
  // A plain new file gets 0666 without the bits of 027, which is 0640.
  umask(027);
  EXPECT_THAT(PermissionsDuring({Data}), Each(0600));
  EXPECT_EQ(PermissionsOf(Item), 0640);

  // With a file in the way, its mode 0775 is the one kept, not the 0640 that the umask would give.
  chmod(Item.c_str(), 0775);
  EXPECT_THAT(PermissionsDuring({Data, TypeChunk(0, VALUE_NOT_AVAILABLE)}), Each(0600));
  EXPECT_EQ(PermissionsOf(Item), 0775);
}

TEST_F(RestoreSecurity, HonoursAccessLists)
{
  if (!SetXattr(Temp.Path(), "system.posix_acl_default", Common::AsText(Hex(AccessList))))
    GTEST_SKIP() << "the temporary directory has no access lists";
  EXPECT_THAT(Restore({Data}), Succeeds());
  // With a list, the group bits of the mode show its mask: owner rw, mask r and others nothing
  // make 0640.
  EXPECT_EQ(PermissionsOf(Item), 0640) << "the directory's list counts, not the umask";

  removexattr(Item.c_str(), "system.posix_acl_access");
  const Chunk list{7, Join(Hex("1800 2c00000000000000 'system.posix_acl_access' 00"), AccessList)};
  EXPECT_THAT(PermissionsDuring({Data, list, TypeChunk(0, 0640)}), Each(0600));
  EXPECT_EQ(XattrsOf(Item)["system.posix_acl_access"], Common::AsText(Hex(AccessList)));
}

TEST_F(RestoreSecurity, KeepsCapabilitiesAndSetUserBitsAcrossTheChangeOfOwner)
{
  const char* const netRaw = "01000002 00200000 00000000 00000000 00000000";
  WriteFile(Item, "");
  if (chown(Item.c_str(), Nobody, Nobody) != 0 || !SetXattr(Item, "security.capability", Common::AsText(Hex(netRaw))))
    GTEST_SKIP() << "file capabilities need root";
  unlink(Item.c_str());

  const Chunk capability{7, Join(Hex("1400 1400000000000000 'security.capability' 00"), netRaw)};
  // Linux clears capabilities, and can clear set-id bits, when the owner changes, so both must be
  // applied after the owner for the two checks that follow to hold.
  EXPECT_THAT(Restore({Data, TypeChunk(0, 06755, "", Nobody, Nobody), capability}), Succeeds());
  EXPECT_EQ(XattrsOf(Item)["security.capability"], Common::AsText(Hex(netRaw)));
  EXPECT_EQ(PermissionsOf(Item), 06755);

  EXPECT_THAT(Restore({Data, {7, Hex("1400 0100000000000000 'security.capability' 00 ff")}, TypeChunk(0, 0755)}),
              RestoreFailsWith(RaisedAt("SetXattr")))
    << "this failure is not one to ignore";
}

TEST_F(RestoreSecurity, AsksWhenTheOwnerCannotBeSet)
{
  BecomeOrdinaryUser();
  if (IsSkipped())
    return;
  const Stream stream{Data, TypeChunk(0, 06750, "", 0, 0)};
  const ErrorMatcher refusal = AllOf(FailsWith(FILE_ACCESS_DENIED), RaisedAt("SetUnixOwner"), HasParam("path", Item));

  // ANSWER_IGNORE alone lets the restore succeed. The others fail with the refusal and leave no
  // item, and ANSWER_RETRY also raises one assertion. The question is put once per round.
  for (const SecurityAnswer answer : {ANSWER_ABORT, ANSWER_RETRY, SecurityAnswer{3}, ANSWER_IGNORE})
  {
    SCOPED_TRACE(answer);
    Requester requester(stream);
    requester.Answer = answer;
    EXPECT_THAT(Restore(requester), answer == ANSWER_IGNORE ? Succeeds() : RestoreFailsWith(refusal));
    EXPECT_THAT(requester.Questions, ElementsAre(Pair(AllOf(FailsWith(FILE_ASK_SECURITY_WRITING), Because(refusal)),
                                                      FileNameFromNative(Item))));
    EXPECT_EQ(TakeAssertions().size(), answer == ANSWER_RETRY ? 1 : 0);
    EXPECT_EQ(ItemExists(), answer == ANSWER_IGNORE);
  }
  // 06750 was asked for, but without its owner the file gets no set-id bits, or it would run with
  // the rights of the wrong user.
  EXPECT_EQ(PermissionsOf(Item), 0750);

  unlink(Item.c_str());
  EXPECT_THAT(Restore(stream), Succeeds()) << "without a callback";
  EXPECT_EQ(PermissionsOf(Item), 0750);
}

TEST_F(RestoreSecurity, GivesNothingToAHardLinkSwappedForTheEntryMade)
{
  const TempDir outside;
  const std::string victim = outside / "victim";
  WriteFile(victim, "mine");
  ASSERT_EQ(chown(victim.c_str(), Nobody, Nobody), 0);
  ASSERT_EQ(chmod(victim.c_str(), 0755), 0);
  const ErrorMatcher refusal = AllOf(FailsWith(FILE_ACCESS_DENIED), RaisedAt("SetUnixOwner"), HasParam("path", Item));
  // A directory, a FIFO and a symbolic link.
  const Stream streams[] = {{{1, Hex("10000000")}, TypeChunk(128, 02777, "", 0, 0)},
                            {TypeChunk(3, 02777, "", 0, 0)},
                            {TypeChunk(5, 0777, "0100 7800 0000", 0, 0)}};
  for (const Stream& stream : streams)
  {
    SCOPED_TRACE(&stream - streams);
    bool swapped = false;
    Requester requester(stream);
    requester.Answer = ANSWER_ABORT;
    requester.Hook = [&](std::string_view call) {
      struct stat status = {};
      // Waits for the first moment when the entry made is there, neither missing nor a regular
      // file, and replaces it by a link to victim. swapped records that this worked; without it
      // the round would prove nothing.
      if (!swapped && call == "IsCancelled" && lstat(Item.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        swapped = remove(Item.c_str()) == 0 && link(victim.c_str(), Item.c_str()) == 0;
      return false;
    };
    EXPECT_THAT(Restore(requester), RestoreFailsWith(refusal));
    EXPECT_TRUE(swapped);
    const struct stat after = Lstat(victim);
    // The victim keeps its own owner and 0755; the streams asked for user 0 and, in the first two,
    // for 02777.
    EXPECT_EQ(after.st_uid, Nobody);
    EXPECT_EQ(after.st_mode & 07777, 0755U);
    remove(Item.c_str());
  }
}

} // namespace
