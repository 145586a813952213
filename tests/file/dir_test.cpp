/*
 * Runs directory objects against a real temporary folder and checks the result with plain system
 * calls. Most tests act through the fixture's Dir, then look at the disk with Lstat or
 * std::filesystem and at the error that the object kept. Objects made by DirAt serve where the
 * path matters more than the folder, and many of those paths need not exist. Tests that change
 * something owned by the whole process, such as the working directory or the descriptor limit, put
 * it back at their end. File system sizes are checked on a small tmpfs inside a sandbox.
 */
#include "on_disk.h"

#include <file/helpers.h>
#include <file/requests.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>

namespace
{

using namespace Testing;
using testing::FieldsAre;
namespace fs = std::filesystem;

using PosixDir = OnDisk;

TEST_F(PosixDir, NamesAreResolvedByTheirTextAndAreNotConfined)
{
  const auto base = DirAt("/no/such");
  // Since /no/such does not exist, the names have to be resolved from their text alone. From there
  // "../x" gives /no/x/, "../../.." stops at the root, and an absolute name replaces the base
  // altogether.
  const std::pair<const char16_t*, const char*> cases[] = {
    {u"", "/no/such/"}, {u"a//./b/", "/no/such/a/b/"}, {u"../x", "/no/x/"}, {u"../../..", "/"}, {u"/etc", "/etc/"},
  };
  for (const auto& [name, path] : cases)
    EXPECT_EQ(PathOf(*base->OpenDir(name)), path);
  EXPECT_EQ(PathOf(*base->Reopen()), "/no/such/");

  // Making the object raised no error; the missing folder shows up when the iterator needs it. The
  // error gives the path without the closing slash that PathOf shows.
  EXPECT_FALSE(base->GetIterator());
  EXPECT_THAT(base->GetError(),
              AllOf(FailsWith(FILE_NOT_FOUND), RaisedAt("GetIterator"), HasParam("path", "/no/such")));
}

TEST_F(PosixDir, AChainOfDirectoriesHoldsOneDescriptorForEach)
{
  constexpr int depth = 500;
  rlimit limit = {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // The soft limit is lowered to at most 1024, which leaves room for about two descriptors per
  // level, so a directory that held three would run out before the chain is complete.
  const rlimit usual{std::min<rlim_t>(limit.rlim_cur, 1024), limit.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &usual), 0);
  const size_t open = CountOpenDescriptors();
  {
    std::vector<std::unique_ptr<i_dir>> chain;
    chain.push_back(Dir->Reopen());
    for (int level = 0; level < depth; ++level)
    {
      static_cast<rio_dir&>(*chain.back()).CreateDir(u"d", nullptr);
      chain.push_back(chain.back()->OpenDir(u"d"));
    }
    const auto file = static_cast<rio_dir&>(*chain.back()).Create(u"f", false, nullptr);
    EXPECT_TRUE(file);
    // The chain holds 501 directories, the reopened one and 500 below it, and the file adds one
    // more: 502, which is depth + 2.
    EXPECT_LE(CountOpenDescriptors(), open + depth + 2);
  }
  EXPECT_EQ(CountOpenDescriptors(), open) << "each closes its own";
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
}

TEST_F(PosixDir, StandsForTheFolderThatItOpenedWhateverHappensToItsName)
{
  fs::create_directories(Temp / "a/b");
  const auto opened = Dir->OpenDir(u"a");
  const auto inner = opened->OpenDir(u"b");
  // Both objects are already open when the folder moves. The new a/b is a decoy: a file created by
  // path would land there instead of in moved/b.
  fs::rename(Temp / "a", Temp / "moved");
  fs::create_directories(Temp / "a/b");
  static_cast<rio_dir&>(*inner).Create(u"f", false, nullptr);
  EXPECT_TRUE(fs::exists(Temp / "moved/b/f"));
  EXPECT_FALSE(fs::exists(Temp / "a/b/f"));
  EXPECT_EQ(PathOf(*inner), Temp / "a/b/") << "the path is kept for its texts";

  // The decoy a/b still exists, so a fallback to the stored path would succeed here. The expected
  // failure shows that the object stays with the removed folder.
  fs::remove_all(Temp / "moved");
  EXPECT_FALSE(static_cast<rio_dir&>(*inner).Create(u"g", false, nullptr));
  EXPECT_THAT(inner->GetError(), AllOf(FailsWith(FILE_NOT_FOUND), HasParam("path", Temp / "a/b/g")));
  EXPECT_FALSE(fs::exists(Temp / "a/b/g")) << "a folder that is gone is not replaced by its name";

  // There is no "c" yet, but OpenDir still returns an object, and the folder is looked up again
  // when it is first needed.
  const auto later = Dir->OpenDir(u"c");
  fs::create_directory(Temp / "c");
  static_cast<rio_dir&>(*later).Create(u"f", false, nullptr);
  EXPECT_FALSE(later->Bad()) << "a folder made after its directory object is opened at its first use";
  EXPECT_TRUE(fs::exists(Temp / "c/f"));
}

TEST_F(PosixDir, OpenParentDirAdvancesToTheLastComponent)
{
  const std::tuple<const char16_t*, const char*, String> cases[] = {
    {u"a/b/c", "/top/a/b/", u"c"}, {u"c", "/top/", u"c"}, {u"/c", "/", u"c"}, {u"a/", "/top/a/", u""}};
  // The tuple is copied because OpenParentDir moves the path pointer forward, past the
  // directories, to the last component. For "a/b/c" the parent is /top/a/b/ and the pointer ends
  // at "c"; for "a/" nothing is left but the terminator.
  for (auto [path, parent, rest] : cases)
  {
    const std::unique_ptr<o_dir> top = DirAt("/top");
    EXPECT_EQ(PathOf(dynamic_cast<i_dir&>(*top->OpenParentDir(path))), parent);
    EXPECT_EQ(path, rest);
  }
}

TEST_F(PosixDir, CompareTellsWhatLiesInside)
{
  // The answer describes the other directory as seen from this one, so /a/b is inside /a, but the
  // reverse is unrelated. A shared prefix counts only up to a whole component, which keeps /ab out
  // of /a, while the root contains /a although its own path ends in the slash.
  const std::tuple<const char*, const char*, DirRelation> cases[] = {
    {"/a", "/a", DIR_SAME},       {"/a", "/a/b", DIR_INSIDE},    {"/", "/a", DIR_INSIDE},
    {"/a", "/ab", DIR_UNRELATED}, {"/a/b", "/a", DIR_UNRELATED}, {"/a", "/b/c", DIR_UNRELATED},
  };
  for (const auto& [self, other, relation] : cases)
    EXPECT_EQ(DirAt(self)->Compare(DirAt(other).get()), relation) << self << ' ' << other;
  EXPECT_EQ(Dir->Compare(nullptr), DIR_UNRELATED);
}

TEST_F(PosixDir, TheCurrentDirectoryIsReadOnce)
{
  const fs::path first = fs::current_path();
  // The working directory must have been remembered before this change, as a first read after it
  // would give the temporary folder. The last line goes back, because the other tests share the
  // same process.
  fs::current_path(Temp.Path());
  EXPECT_EQ(OpenCurrentDir()->Compare(DirAt(first).get()), DIR_SAME);
  fs::current_path(first);
}

TEST_F(PosixDir, SpecialDirectoriesNeedAKnownIdAndAnAbsoluteHome)
{
  setenv("HOME", "/home/me", 1);
  // The ids are written as numbers, so the test also pins the values of the enumeration. Two of
  // them, 144 and 145, lead to the same home directory.
  const std::pair<int, const char*> cases[] = {
    {143, "/var/lib/"}, {144, "/home/me/"}, {145, "/home/me/"}, {149, "/tmp/"}, {156, "/var/log/"}};
  for (const auto& [id, path] : cases)
    EXPECT_EQ(PathOf(*Dir->OpenSpecialDir(static_cast<SpecialDirId>(id))), path);

  // An unknown id is told apart from a known one that cannot be resolved: the first is not
  // supported, while a relative HOME makes the open fail.
  EXPECT_FALSE(Dir->OpenSpecialDir(SpecialDirId{1}));
  EXPECT_THAT(Dir->GetError(), AllOf(FailsWith(FILE_NOT_SUPPORTED), RaisedAt("OpenSpecialDir")));
  setenv("HOME", "me", 1);
  EXPECT_FALSE(Dir->OpenSpecialDir(SPECIAL_DIR_HOME));
  EXPECT_THAT(Dir->GetError(), FailsWith(FILE_OPEN_FAILED));
}

TEST_F(PosixDir, CreatesRenamesAndRemovesEntries)
{
  const AccessRights rights{0, 0700};
  Dir->CreateDir(u"d", nullptr);
  Dir->CreateDir(u"d/private", &rights);
  // The type bits in the mode contradict the requested kind on purpose. The kind decides, so the
  // result is a pipe with mode 0640 and not a directory.
  Dir->CreateDeviceNode(u"pipe", ENTRY_FIFO, S_IFDIR | 0640, 0, 0);
  Dir->CreateDeviceNode(u"f", ENTRY_FILE, 0600, 0, 0);
  // The new name comes first and the existing entry second, and both are relative to Dir. A
  // symbolic link differs: its target is stored letter for letter, so ".././f" is not tidied up.
  Dir->CreateHardLink(u"d/hard", u"f");
  Dir->CreateSymLink(u"d/soft", u".././f");
  EXPECT_EQ(Lstat(Temp / "d").st_mode, S_IFDIR | 0755);
  EXPECT_EQ(Lstat(Temp / "d/private").st_mode, S_IFDIR | 0700);
  EXPECT_EQ(Lstat(Temp / "pipe").st_mode, S_IFIFO | 0640);
  EXPECT_EQ(Lstat(Temp / "d/hard").st_ino, Lstat(Temp / "f").st_ino);
  EXPECT_EQ(fs::read_symlink(Temp / "d/soft").string(), ".././f");

  // Removing a missing entry counts as success, and renaming replaces an existing target. The old
  // contents of "f" live on under d/hard, but the name now leads to the pipe.
  Dir->Remove(u"missing");
  Dir->Rename(u"pipe", u"f");
  EXPECT_THAT(Dir->GetError(), Succeeds());
  EXPECT_TRUE(fs::is_fifo(Temp / "f"));

  // The entries go first, then the inner folder, then the outer one, since RemoveDir refuses a
  // folder that is not empty.
  for (const char16_t* name : {u"f", u"d/hard", u"d/soft"})
    Dir->Remove(name);
  Dir->RemoveDir(u"d/private");
  Dir->RemoveDir(u"d");
  EXPECT_TRUE(fs::is_empty(Temp.Path()));
}

TEST_F(PosixDir, FailuresNameTheOperationAndItsPaths)
{
  WriteFile(Temp / "d/f", "");
  const auto paths = [&](const std::string& path1, const std::string& path2) {
    return AllOf(HasParam("path1", path1), HasParam("path2", path2));
  };
  // The error is read but not taken between the steps, so this test also relies on a later failure
  // replacing the earlier one. A file object behaves differently and keeps its first failure.
  Dir->Remove(u"d");
  EXPECT_THAT(Dir->GetError(), AllOf(FailsWith(FILE_REMOVE_FAILED), RaisedAt("Remove"), HasParam("path", Temp / "d")));
  Dir->RemoveDir(u"d");
  EXPECT_THAT(Dir->GetError(), AllOf(FailsWith(FILE_REMOVE_FAILED), RaisedAt("RemoveDir"), Because(ENOTEMPTY)));
  Dir->Rename(u"d", u"d/x");
  EXPECT_THAT(Dir->GetError(), AllOf(FailsWith(FILE_RENAME_FAILED), paths(Temp / "d", Temp / "d/x")));
  Dir->CreateDir(u"d", nullptr);
  EXPECT_THAT(Dir->GetError(), AllOf(FailsWith(FILE_ALREADY_EXISTS), RaisedAt("CreateDir")));
  Dir->CreateHardLink(u"new", u"missing");
  EXPECT_THAT(Dir->GetError(), AllOf(FailsWith(FILE_NOT_FOUND), paths(Temp / "new", Temp / "missing")));
  // The parent "d/f" is a file, so the link cannot be made. The second path in the error is the
  // bare link text, not a path below Dir.
  Dir->CreateSymLink(u"d/f/new", u"target");
  EXPECT_THAT(Dir->GetError(), AllOf(FailsWith(FILE_CREATE_FAILED), paths(Temp / "d/f/new", "target")));
  // A symbolic link needs a target, which this call cannot carry. The error has no cause beneath
  // it, unlike the failures that come with an errno.
  Dir->CreateDeviceNode(u"new", ENTRY_SYMLINK, 0600, 0, 0);
  EXPECT_THAT(Dir->GetError(), AllOf(FailsWith(FILE_CREATE_FAILED), Because(Succeeds())));
  Dir->SetUnixPermissions(u"d/f/x", 0600);
  EXPECT_THAT(Dir->GetError(), AllOf(FailsWith(FILE_READ_FAILED), RaisedAt("SetUnixPermissions")));
  Dir->SetUnixOwner(u"d/f/x", 0, 0);
  EXPECT_THAT(Dir->GetError(), AllOf(FailsWith(FILE_ACCESS_DENIED), Because(ENOTDIR)));

  // Null rights are a mistake of the caller here, so an assertion is recorded besides the error.
  // CreateDir, in contrast, accepts null and uses its default mode.
  Dir->SetAccessRights(u"d", nullptr);
  EXPECT_THAT(Dir->GetError(), FailsWith(FILE_OPEN_FAILED));
  EXPECT_THAT(TakeAssertions(), testing::ElementsAre(testing::HasSubstr("Access")));
}

TEST_F(PosixDir, ANameThatCannotBeConvertedTouchesNothing)
{
  WriteFile(Temp / "f", "");
  fs::create_directory(Temp / "d");
  const auto before = Lstat(Temp / "d");
  const auto dir = Dir->OpenDir(u"d");
  // A high surrogate without its low half is not valid UTF-16, so it has no UTF-8 form.
  const char16_t* bad = u"\xD800";
  const char16_t* badPath = u"\xD800/x";
  SetEntryTimesRequest times{{}, bad};

  const std::pair<std::function<void()>, Common::CodedMessage> cases[] = {
    {[&] { dir->Remove(bad); }, FILE_REMOVE_FAILED},
    {[&] { dir->RemoveDir(bad); }, FILE_REMOVE_FAILED},
    {[&] { dir->RemoveDir(nullptr); }, FILE_REMOVE_FAILED},
    {[&] { dir->Rename(bad, u"../moved"); }, FILE_RENAME_FAILED},
    {[&] { dir->Rename(u"../f", bad); }, FILE_RENAME_FAILED},
    {[&] { dir->CreateDir(bad, nullptr); }, FILE_CREATE_FAILED},
    {[&] { dir->CreateDeviceNode(bad, ENTRY_FIFO, 0, 0, 0); }, FILE_CREATE_FAILED},
    {[&] { dir->CreateHardLink(bad, u"../f"); }, FILE_CREATE_FAILED},
    {[&] { dir->CreateHardLink(u"x", bad); }, FILE_CREATE_FAILED},
    {[&] { dir->CreateSymLink(bad, u"x"); }, FILE_CREATE_FAILED},
    {[&] { dir->CreateSymLink(u"x", bad); }, FILE_CREATE_FAILED},
    {[&] { dir->SetUnixPermissions(bad, 0); }, FILE_OPEN_FAILED},
    {[&] { dir->SetUnixOwner(bad, 1, 1); }, FILE_OPEN_FAILED},
    {[&] { dir->IOCTL(&times); }, FILE_WRITE_FAILED},
    {[&] { EXPECT_FALSE(dir->Create(bad, true, nullptr)); }, FILE_CREATE_FAILED},
    {[&] { EXPECT_FALSE(dir->OpenI(bad, true)); }, FILE_OPEN_FAILED},
    {[&] { EXPECT_FALSE(dir->OpenDir(bad)); }, FILE_OPEN_FAILED},
    {[&] { EXPECT_FALSE(dir->OpenParentDir(badPath)); }, FILE_OPEN_FAILED},
    {[&] { EXPECT_FALSE(dir->GetIterator(bad)); }, FILE_OPEN_FAILED},
  };
  for (const auto& [operation, failure] : cases)
  {
    operation();
    // Taking the error clears it, so a case cannot pass on what the one before it left. The
    // success expected as the cause means that no system error stands behind the failure.
    EXPECT_THAT(dir->TakeError(), AllOf(FailsWith(failure), Because(Succeeds())));
  }
  // A bad name that turned into an empty one could make a call act on "d" itself. Mode 0, owner 1
  // or a new modification time would then show up here, and an entry created inside would change
  // the time as well.
  const auto after = Lstat(Temp / "d");
  EXPECT_EQ(std::tie(after.st_mode, after.st_uid, after.st_mtime),
            std::tie(before.st_mode, before.st_uid, before.st_mtime));
}

TEST_F(PosixDir, PermissionsAndTimesAreNotSetThroughALink)
{
  WriteFile(Temp / "f", "");
  fs::create_symlink("f", Temp / "link");
  const AccessRights rights{0, 04710};
  // Times are in milliseconds and are rounded down to whole seconds with a positive rest. So -1
  // becomes second -1 plus 999,000,000 ns, and -3000 becomes second -3 exactly. The 99 appears in
  // neither time that is checked.
  SetEntryTimesRequest times{{}, u"f", -1, 99, -3000};
  Dir->SetAccessRights(u"f", &rights);
  Dir->IOCTL(&times);
  EXPECT_THAT(Dir->GetError(), Succeeds());

  // Both calls must refuse the link instead of following it. Had they followed it, "f" would show
  // mode 0777 or a modification time of 5 s in the checks below.
  Dir->SetUnixPermissions(u"link", 0777);
  EXPECT_THAT(Dir->GetError(), FailsWith(FILE_NOT_SUPPORTED));
  times = {{}, u"link", 5000};
  Dir->IOCTL(&times);
  EXPECT_THAT(Dir->GetError(), AllOf(FailsWith(FILE_NOT_SUPPORTED), RaisedAt("IOCTL")));

  const auto status = Lstat(Temp / "f");
  EXPECT_EQ(status.st_mode, S_IFREG | 04710);
  EXPECT_THAT(status.st_mtim, FieldsAre(-1, 999'000'000));
  EXPECT_THAT(status.st_atim, FieldsAre(-3, 0));
}

TEST_F(PosixDir, ALinkPutUnderTheNameMeanwhileIsNotFollowed)
{
  const std::string name = Temp / "e";
  const std::string other = Temp / "other";
  const std::string target = Temp / "target";
  WriteFile(name, "");
  WriteFile(target, "");
  chmod(target.c_str(), 0600);
  fs::create_symlink("target", other);
  std::atomic<bool> stop = false;
  // RENAME_EXCHANGE swaps the file and the link in one step, so the name "e" exists at any moment
  // and leads now to one, now to the other.
  std::thread swapper([&] {
    while (!stop)
      renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
  });

  // A link between the look at the name and the change would be found within a few thousand calls.
  SetEntryTimesRequest times{{}, u"e", 5000, 0, 5000};
  // The loop ends early once the target has been changed, so a failure shows at once and a good
  // run takes about a second.
  const auto untouched = [&] { return Lstat(target).st_mode == (S_IFREG | 0600) && Lstat(target).st_mtime != 5; };
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
       std::chrono::steady_clock::now() < end && untouched();)
  {
    // Errors are ignored in the loop, since a call that meets the link is expected to fail. What
    // counts is which of the two files has changed afterwards.
    Dir->SetUnixPermissions(u"e", 0666);
    Dir->IOCTL(&times);
  }
  stop = true;
  // The names must have stopped moving before the checks, or Lstat could look at the link where it
  // means the file.
  swapper.join();
  EXPECT_EQ(Lstat(target).st_mode, S_IFREG | 0600);
  EXPECT_NE(Lstat(target).st_mtime, 5);
  // The number of swaps is unknown, so the file may have ended under either name. Its new mode and
  // time prove that the loop did reach it and that the target was not spared merely because
  // nothing worked.
  const std::string file = S_ISREG(Lstat(name).st_mode) ? name : other;
  EXPECT_EQ(Lstat(file).st_mode, S_IFREG | 0666) << "the file itself was changed";
  EXPECT_EQ(Lstat(file).st_mtime, 5);
}

TEST_F(PosixDir, ALinkGetsAnOwnerOfItsOwn)
{
  WriteFile(Temp / "f", "");
  fs::create_symlink("f", Temp / "link");
  // Giving the file away serves two ends: it shows whether the process has the privilege, and it
  // sets an owner that would visibly change if the link were followed.
  if (chown((Temp / "f").c_str(), 7, 7) != 0)
    GTEST_SKIP() << "Only root may give files away";
  Dir->SetUnixOwner(u"link", 12, 34);
  EXPECT_EQ(Lstat(Temp / "link").st_uid, 12U);
  EXPECT_EQ(Lstat(Temp / "link").st_gid, 34U);
  EXPECT_EQ(Lstat(Temp / "f").st_uid, 7U);
}

TEST_F(PosixDir, TellsOfItsFileSystem)
{
  RUN_IN_SANDBOX();
  const std::string root = MountTmpfs("size=64k");
  WriteFile(root + "/f", std::string(8192, 'x'));
  uint64_t sizes[3];
  FileSystemTypeRequest type;

  const auto disk = DirAt(root);
  disk->GetDriveSize(sizes[0], sizes[1], sizes[2]);
  // The tmpfs has 64 KiB, or 65,536 bytes, of which the file takes 8192, so 57,344 remain for both
  // of the free sizes.
  EXPECT_THAT(sizes, testing::ElementsAre(65'536, 57'344, 57'344));
  disk->IOCTL(&type);
  EXPECT_EQ(String(type.Name), u"TMPFS");
  DirAt("/sys")->IOCTL(&type);
  EXPECT_EQ(String(type.Name), u"");

  // Since "f" is a file, nothing can exist below it. The sizes still hold the values from the
  // tmpfs, so the zeros show that a failed call overwrites all three.
  const auto missing = disk->OpenDir(u"f/a/bc");
  missing->GetDriveSize(sizes[0], sizes[1], sizes[2]);
  EXPECT_THAT(sizes, testing::Each(0));
  EXPECT_THAT(missing->GetError(), FailsWith(FILE_READ_FAILED));
  missing->IOCTL(&type);
  EXPECT_THAT(missing->GetError(), AllOf(FailsWith(FILE_NOT_SUPPORTED), HasParam("path", root + "/f/a/bc/")));

  SystemPathRequest device;
  // This request works for a missing path too, and the device is that of the closest part that
  // exists. The path in the answer stays the full one that was asked for.
  missing->IOCTL(&device);
  EXPECT_THAT(missing->GetError(), Succeeds());
  EXPECT_EQ(makedev(device.Major, device.Minor), Lstat(root).st_dev);
  EXPECT_EQ(device.Path, missing->GetPath());
  DirAt("/x/y")->IOCTL(&device);
  EXPECT_EQ(makedev(device.Major, device.Minor), Lstat("/").st_dev);
}

TEST(FileSystemNames, ComeFromTheMagicNumbersOfTheKernel)
{
  // The kernel uses one magic number for ext2, ext3 and ext4, so the number cannot tell them apart
  // and "ext2" stands for all three. A number without an entry gives an empty string and not null.
  const std::pair<uint32_t, const char*> cases[] = {
    {EXT4_SUPER_MAGIC, "ext2"}, {TMPFS_MAGIC, "tmpfs"},      {BTRFS_SUPER_MAGIC, "btrfs"},
    {XFS_SUPER_MAGIC, "xfs"},   {MSDOS_SUPER_MAGIC, "vfat"}, {HUGETLBFS_MAGIC, "hugetlbfs"},
    {SYSFS_MAGIC, ""},
  };
  for (const auto& [magic, name] : cases)
    EXPECT_STREQ(FileSystemNameFromMagic(magic), name) << std::hex << magic;
}

TEST_F(PosixDir, CreateDirTreeMakesTheMissingLevels)
{
  const AccessRights rights{0, 0750};
  const auto leaf = Dir->OpenDir(u"a/b/c");
  EXPECT_THAT(CreateDirTree(*leaf, &rights), Succeeds());
  // A second call finds the whole tree and succeeds. Its null rights must not touch the mode,
  // which stays 0750 on the levels made before, not just on the leaf.
  EXPECT_THAT(CreateDirTree(*leaf, nullptr), Succeeds());
  for (const char* level : {"a", "a/b", "a/b/c"})
    EXPECT_EQ(Lstat(Temp / level).st_mode, S_IFDIR | 0750) << level;

  WriteFile(Temp / "f", "");
  const auto blocked = Dir->OpenDir(u"f/x/y");
  // The error names f/x, the level at which the creation stopped, and not the full path. It is
  // returned to the caller, and the directory object stays free of it.
  EXPECT_THAT(CreateDirTree(*blocked, nullptr),
              AllOf(FailsWith(FILE_CREATE_FAILED), HasParam("path", Temp / "f/x"), Because(ENOTDIR)));
  EXPECT_FALSE(blocked->Bad());
}

TEST_F(PosixDir, CreateDirTreeRefusesWhatIsNoDirectory)
{
  WriteFile(Temp / "f", "kept");
  fs::create_directory(Temp / "d");
  mkfifo((Temp / "fifo").c_str(), 0600);
  fs::create_symlink("f", Temp / "to-file");
  fs::create_symlink("none", Temp / "dangling");
  fs::create_symlink("d", Temp / "to-directory");
  fs::create_symlink("loop", Temp / "loop");
  // A link counts as what it leads to, so one to a directory is accepted. A link that leads
  // nowhere is an error, and its target "none" must not be created in its place.
  const std::pair<const char*, int> cases[] = {{"f", ENOTDIR},       {"fifo", ENOTDIR}, {"to-file", ENOTDIR},
                                               {"dangling", ENOENT}, {"loop", ELOOP},   {"to-directory", 0}};
  for (const auto& [name, reason] : cases)
  {
    const auto directory = DirAt(Temp / name);
    const Common::Error error = CreateDirTree(*directory, nullptr);
    if (reason == 0)
      EXPECT_THAT(error, Succeeds()) << name;
    else
      EXPECT_THAT(error, AllOf(FailsWith(reason == ENOENT ? FILE_NOT_FOUND : FILE_CREATE_FAILED),
                               HasParam("path", Temp / name), Because(reason)))
        << name;
    EXPECT_FALSE(directory->Bad()) << name;
  }
  EXPECT_EQ(ReadFile(Temp / "f"), "kept");
  EXPECT_FALSE(fs::exists(Temp / "none"));
}

} // namespace
