// A directory opened as root on a folder that another user owns, who swaps the folder for a link to one of root's
// between the opening and each operation.
#include "fixture.h"

#include <support/process.h>

#include <file/helpers.h>

#include <set>
#include <sys/resource.h>
#include <tuple>

namespace
{

using namespace Testing;

// The data equals what MakeFolder writes, so a restore that reaches the opened folder shows by its
// mode, 04755.
const Stream AsFile{{4, Hex("'theirs'")}, TypeChunk(0, 04755, "", OtherUser, OtherUser)};

/// What is in a folder: each entry's name, mode, owner and contents.
using Contents = std::set<std::tuple<std::string, mode_t, uid_t, std::string>>;

// Takes a snapshot to compare before and after an operation. Lstat describes a link itself, and
// only regular files are read, so a link counts with its own mode and owner and an empty text.
Contents ContentsOf(const std::string& folder)
{
  Contents contents;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
  {
    const struct stat status = Lstat(entry.path());
    contents.emplace(entry.path().filename(), status.st_mode, status.st_uid,
                     S_ISREG(status.st_mode) ? ReadFile(entry.path()) : "");
  }
  return contents;
}

class FolderSwap : public testing::Test
{
protected:
  FolderSwap()
  {
    if (geteuid() != 0)
      return;
    chmod(Temp.Path().c_str(), 0755);
    mkdir(Home.c_str(), 0755);
    // Swap renames the folder and makes a link beside it, which needs write access to the parent,
    // so Home has to belong to the user.
    EXPECT_EQ(chown(Home.c_str(), OtherUser, OtherUser), 0);
    // The modes 0700 and 0600 keep OtherUser out, so a change in here, or a read of its text, was
    // made with root's rights.
    mkdir(Private.c_str(), 0700);
    WriteFile(Private + "/victim", "precious");
    chmod((Private + "/victim").c_str(), 0600);
  }

  /// The user's folder, with a file of theirs under the name of root's.
  void MakeFolder()
  {
    // After a round Folder is the link from Swap; remove_all deletes the link and does not go
    // through it. The old folder must go as well, since the rename in Swap cannot replace a
    // directory that still has entries.
    std::filesystem::remove_all(Folder);
    std::filesystem::remove_all(Folder + ".old");
    mkdir(Folder.c_str(), 0755);
    WriteFile(Folder + "/victim", "theirs");
    ASSERT_EQ(chown((Folder + "/victim").c_str(), OtherUser, OtherUser), 0);
    ASSERT_EQ(chown(Folder.c_str(), OtherUser, OtherUser), 0);
  }

  /// As the user: moves the folder away and puts a link to root's folder in its place.
  bool Swap() const
  {
    // The rename comes first because symlink fails on a name that exists. A descriptor opened
    // before follows the folder to its new name, while the path now leads to Private.
    return RunAs(OtherUser, [&] {
      return rename(Folder.c_str(), (Folder + ".old").c_str()) == 0 && symlink(Private.c_str(), Folder.c_str()) == 0;
    });
  }

  const TempDir Temp;
  const std::string Home = Temp / "home";
  const std::string Folder = Home + "/folder";
  const std::string Private = Temp / "private";
};

TEST_F(FolderSwap, EveryOperationStaysInTheFolderThatWasOpened)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "there is no other user";
  const auto restore = [](rio_dir& directory) {
    Requester requester(AsFile);
    Requester::Reader reader(requester);
    RestoreRequest request{{}, &reader, nullptr, 0, u"victim"};
    directory.IOCTL(&request);
  };
  const auto write = [](rio_dir& directory) {
    // If OpenIO gives nothing, nothing is written and the last check of the round fails. The eight
    // bytes are two longer than the "theirs" in place, so a successful write shows.
    if (const auto file = directory.OpenIO(u"victim", false))
    {
      uint64_t done = 0;
      file->Write("theirs!!", 8, done);
    }
  };
  const struct
  {
    const char* Name;
    std::function<void(rio_dir&)> Act;
  } operations[] = {
    {"restore", restore},
    {"OpenIO and a write", write},
    {"Create", [](rio_dir& directory) { directory.Create(u"victim", false, nullptr); }},
    {"SetUnixOwner", [](rio_dir& directory) { directory.SetUnixOwner(u"victim", OtherUser + 1, OtherUser); }},
    {"SetUnixPermissions", [](rio_dir& directory) { directory.SetUnixPermissions(u"victim", 04777); }},
    {"Remove", [](rio_dir& directory) { directory.Remove(u"victim"); }},
    {"Rename", [](rio_dir& directory) { directory.Rename(u"victim", u"renamed"); }},
    {"CreateDir", [](rio_dir& directory) { directory.CreateDir(u"made", nullptr); }},
    {"CreateHardLink", [](rio_dir& directory) { directory.CreateHardLink(u"made", u"victim"); }},
    {"CreateSymLink", [](rio_dir& directory) { directory.CreateSymLink(u"made", u"victim"); }},
    {"a backup",
     [](rio_dir& directory) {
       Requester requester;
       const auto entry = directory.GetIterator(u"victim");
       const auto item = entry ? entry->GetIdentifier() : nullptr;
       BackupRequest request{{}, &requester, nullptr, 0, item.get()};
       directory.IOCTL(&request);
       for (const Chunk& chunk : requester.Chunks)
         EXPECT_EQ(Common::AsText(chunk.Payload).find("precious"), std::string::npos) << "nothing of root's is read";
     }},
    {"a listing",
     [&](rio_dir& directory) {
       for (const auto entry = directory.GetIterator(); entry && !entry->Bad(); entry->Next())
         EXPECT_EQ(entry->GetUid(), OtherUser) << "only the user's own entries are seen";
     }},
  };
  const Contents before = ContentsOf(Private);
  for (const auto& operation : operations)
  {
    SCOPED_TRACE(operation.Name);
    MakeFolder();
    const Contents made = ContentsOf(Folder);
    const auto directory = DirAt(Folder);
    ASSERT_TRUE(Swap());
    operation.Act(*directory);
    EXPECT_EQ(ContentsOf(Private), before) << "root's folder is untouched";
    EXPECT_FALSE(directory->Bad());
    // True for the last two of the twelve entries, the backup and the listing, which change
    // nothing. An operation that writes must stand before them, or the check below would pass
    // without looking.
    const bool reads = &operation >= &std::end(operations)[-2];
    EXPECT_TRUE(reads || ContentsOf(Folder + ".old") != made) << "the operation changed the folder that was opened";
  }
}

TEST_F(FolderSwap, AFolderFromAParentsEntryIsNoLinkThere)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "there is no other user";
  MakeFolder();
  ASSERT_TRUE(Swap());
  // Here the swap comes before the opening: the parent is the real one, but its entry is already a
  // link. The link must be refused, so Remove leaves the directory Bad and root's victim in place.
  const auto directory = DirAt(Home)->OpenDir(u"folder");
  directory->Remove(u"victim");
  EXPECT_TRUE(directory->Bad());
  EXPECT_EQ(ReadFile(Private + "/victim"), "precious");
}

TEST_F(FolderSwap, AFolderStillToBeMadeIsMadeAndUsedInTheParentThatWasOpened)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "there is no other user";
  MakeFolder();
  const Contents before = ContentsOf(Private);
  // No folder has this name yet. CreateDirTree makes it after the swap, so it has to work from the
  // parent opened here; going by the path would make it in Private.
  const auto directory = DirAt(Folder)->OpenDir(u"sub");
  ASSERT_TRUE(Swap());
  EXPECT_THAT(CreateDirTree(*directory, nullptr), Succeeds());
  Requester requester(AsFile);
  Requester::Reader reader(requester);
  RestoreRequest request{{}, &reader, nullptr, 0, u"victim"};
  directory->IOCTL(&request);
  EXPECT_FALSE(directory->Bad());
  EXPECT_EQ(ContentsOf(Private), before) << "root's folder is untouched";
  EXPECT_EQ(ReadFile(Folder + ".old/sub/victim"), "theirs");
}

TEST_F(FolderSwap, ADirectoryMadeWhileNoDescriptorIsFreeNeverGoesByItsPath)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "there is no other user";
  MakeFolder();
  // Both folders get a sub, so that a directory that went back to its path after the swap would
  // find root's one and succeed there.
  mkdir((Folder + "/sub").c_str(), 0755);
  mkdir((Private + "/sub").c_str(), 0700);
  const auto parent = DirAt(Folder);
  rlimit limit = {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // dup returns the lowest free number, which as a limit leaves no number to open. If it returns
  // 7, then 0 to 6 are taken and a limit of 7 allows just those.
  const int lowestFree = dup(0);
  ASSERT_GE(lowestFree, 0);
  close(lowestFree);
  const rlimit full{static_cast<rlim_t>(lowestFree), limit.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &full), 0);
  const auto directory = parent->OpenDir(u"sub");
  // The limit is raised again before the swap, so that the failure of Create below comes from the
  // directory itself and not from a lack of descriptors.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_TRUE(Swap());
  EXPECT_FALSE(static_cast<rio_dir&>(*directory).Create(u"made", false, nullptr));
  EXPECT_TRUE(std::filesystem::is_empty(Private + "/sub")) << "root's folder is untouched";
}

} // namespace
