#include "fixture.h"

#include <registry/linux/file_accessor.h>
#include <support/directories.h>
#include <support/trace_log.h>
#include <xml/documents.h>

#include <common/owned.h>
#include <file/errors.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace RegistryTesting
{
namespace
{

using testing::AllOf;
using testing::ElementsAre;
using testing::Field;
using testing::HasSubstr;
using testing::IsEmpty;

using Change = std::function<void(RegKey&)>;

Change Sets(const char* name, const char* text, const char* subkey = nullptr)
{
  return [=](RegKey& key) { subkey ? Set(*Create(key, subkey), name, text) : Set(key, name, text); };
}

Change DeletesValue(const char16_t* name)
{
  return [=](RegKey& key) { EXPECT_THAT(key.DeleteValue(name), Succeeds()); };
}

Change DeletesKey(const char16_t* name)
{
  return [=](RegKey& key) { EXPECT_THAT(key.DeleteSubkey(name), Succeeds()); };
}

/// That the key K, the key `below` it and the listing of its parent all fail as `refused` says.
template <typename Matcher>
void ExpectKeyKRefused(RegKey& parent, const Matcher& refused, const char16_t* below = u"K\\Below")
{
  Key key;
  EXPECT_THAT(parent.OpenSubkey(u"K", key), refused);
  EXPECT_THAT(parent.CreateSubkey(below, key), refused);
  EXPECT_EQ(key, nullptr);
  const auto keys = parent.CreateKeyIterator();
  ASSERT_TRUE(keys->IsValid());
  EXPECT_EQ(keys->Get(), nullptr);
}

TEST_F(Registry, AKeyIsWrittenWhenTheLastHandleInItGoes)
{
  Key key = K();
  Set(*Create(*key, "Below"), "V", "1");
  Value value = OpenValue(*Open(*key, "Below"), "V");
  auto subkeys = key->CreateKeyIterator();
  key.reset();
  value.reset();
  EXPECT_THAT(FilesInBase(), IsEmpty());
  subkeys.reset();
  EXPECT_EQ(TextsOf(*Software()), (Texts{{"K/", ""}, {"K/Below/", ""}, {"K/Below/V", "1"}}));
}

TEST_F(Registry, TwoWritersChangesAreMerged)
{
  const Texts start = {{"V", "0"}, {"S/", ""}, {"S/W", "0"}};
  const struct
  {
    const char* What;
    Change First, Second;
    Texts Differences;
    Names Gone = {};
  } cases[] = {
    {"additions", Sets("A", "1"), Sets("B", "2", "S"), {{"A", "1"}, {"S/B", "2"}}},
    {"one new key", Sets("A", "1", "N"), Sets("B", "2", "N"), {{"N/", ""}, {"N/A", "1"}, {"N/B", "2"}}},
    {"one new value", Sets("A", "1"), Sets("A", "2"), {{"A", "2"}}},
    {"names of other case", Sets("A", "1"), Sets("a", "2"), {{"A", "1"}, {"a", "2"}}},
    {"changes of different values", Sets("W", "1", "S"), Sets("V", "2"), {{"S/W", "1"}, {"V", "2"}}},
    {"changes of one value", Sets("V", "1"), Sets("V", "2"), {{"V", "2"}}},
    {"a change and no real one", Sets("V", "1"), Sets("V", "0"), {{"V", "1"}}},
    {"a deletion and a change", DeletesValue(u"V"), Sets("V", "2"), {}, {"V"}},
    {"a change and a deletion", Sets("V", "1"), DeletesValue(u"V"), {}, {"V"}},
    {"a key's deletion and an addition", DeletesKey(u"S"), Sets("B", "2", "S"), {}, {"S/", "S/W"}},
    {"an addition and a key's deletion", Sets("A", "1", "S"), DeletesKey(u"S"), {}, {"S/", "S/W"}},
  };
  for (const auto& c : cases)
  {
    WriteFile(File(), KeyXml("K", ValueXml("V", "0") + "<key name='S'>" + ValueXml("W", "0") + "</key>"));
    Key second = K();
    c.Second(*second);
    c.First(*K());
    second.reset();

    Texts expected = c.Differences;
    expected.insert(start.begin(), start.end());
    for (const std::string& path : c.Gone)
      expected.erase(path);
    EXPECT_EQ(TextsOf(*K()), expected) << c.What;
  }
}

TEST_F(Registry, AChangeOfTypeAloneIsAChange)
{
  WriteFile(File(), KeyXml("K", ValueXml("V", "5")));
  Key key = K();
  EXPECT_THAT(OpenValue(*key, "V")->SetValue(uint32_t{5}), Succeeds());
  Set(*K(), "Other", "");
  key.reset();
  EXPECT_THAT(ReadFile(File()), HasSubstr("Tdword"));
}

TEST_F(Registry, ADeletedKeyFileComesBackOnlyForAdditions)
{
  for (const auto& [name, expected] : {std::pair{"V", Texts{}}, {"New", Texts{{"K/", ""}, {"K/New", "1"}}}})
  {
    Set(*K(), "V", "0");
    Key key = K();
    Set(*key, name, "1");
    ASSERT_THAT(Software()->DeleteSubkey(u"K"), Succeeds());
    key.reset();
    EXPECT_EQ(TextsOf(*Software()), expected);
  }
}

TEST_F(Registry, AHandMadeFileIsTidiedByAChangeWithoutLosingIt)
{
  WriteFile(File(), KeyXml("Other", "<!-- note --><unused name='U'/><used name='F'/><key/>" + ValueXml("Twice", "1") +
                                      ValueXml("Twice", "2") + "<value name='X' type='TString' extra=''>x</value>"));
  {
    const Key key = K();
    EXPECT_THAT(TakeAssertions(), ElementsAre(HasSubstr("line 1899")));
    EXPECT_EQ(SubkeysOf(*key), (Names{"U", "F", ""}));
    Set(*key, "Twice", "new");
    Set(*Open(*key, "F"), "V", "new");
  }
  EXPECT_EQ(TextsOf(*K()), (Texts{{"F/", ""}, {"F/V", "new"}, {"Twice", "new"}, {"X", "x"}}));
  EXPECT_THAT(ReadFile(File()), testing::Not(HasSubstr("extra")));
}

TEST_F(Registry, OpeningLeavesDamagedAndStrayEntriesAlone)
{
  const Texts files = {{"K.config", "<registry name='K'>"}, {"notes", "text"}, {"empty", ""}};
  for (const auto& [name, content] : files)
    WriteFile(Base / name, content);
  ASSERT_EQ(mkfifo((Base / "pipe").c_str(), 0600), 0);

  K();
  EXPECT_EQ(TextsOf(*Software()), (Texts{{"K/", ""}, {"empty/", ""}, {"notes/", ""}, {"pipe/", ""}}));
  EXPECT_EQ(FilesInBase(), (Names{"K.config", "empty", "notes", "pipe"}));
  for (const auto& [name, content] : files)
    EXPECT_EQ(ReadFile(Base / name), content);
}

TEST_F(Registry, ADamagedFileIsKeptBeforeAChangeReplacesIt)
{
  WriteFile(File(), "");
  Set(*K(), "Lost", "0");
  EXPECT_EQ(FilesInBase(), Names{"K.config"});

  WriteFile(File(), "damaged before it was read");
  Set(*K(), "A", "1");

  Key key = K();
  Set(*key, "B", "2");
  WriteFile(File(), "damaged since");
  key.reset();

  EXPECT_EQ(TextsOf(*K()), (Texts{{"A", "1"}, {"B", "2"}}));
  EXPECT_EQ(ReadFile(File() + ".damaged"), "damaged before it was read");
  EXPECT_EQ(ReadFile(File() + ".damaged.2"), "damaged since");
}

TEST_F(Registry, AFileThatCannotBeOpenedIsNotReplaced)
{
  Key key = K();
  std::filesystem::create_symlink(Base / "nowhere", File());
  const TraceLog log;
  key.reset();
  EXPECT_THAT(log.Errors(), ElementsAre(AllOf(FailsWith(FILE_OPEN_FAILED), Because(ENOENT))));
  EXPECT_THAT(log.Records(), ElementsAre(Field(&TraceRecord::Level, 4)));
  EXPECT_TRUE(std::filesystem::is_symlink(File()));
  EXPECT_EQ(FilesInBase(), Names{"K.config"});
}

TEST_F(Registry, AKeyFileTooLargeToLoadFailsVisiblyAndIsNeverReplaced)
{
  // A binary file whose names would take much more memory than a file of its size may.
  const std::string flood = AttributeFlood(64, 4'000);
  WriteFile(File(), flood);
  const auto refused = FailsWith(FILE_MEMORY_LIMIT_EXCEEDED);
  ExpectKeyKRefused(*Software(), refused);
  EXPECT_EQ(ReadFile(File()), flood);

  // Nor when it takes the place of a key that was read, before that key's write-back.
  WriteFile(File(), KeyXml("K", ValueXml("Old", "0")));
  Key key = K();
  Set(*key, "New", "1");
  WriteFile(File(), flood);
  const TraceLog log;
  key.reset();
  EXPECT_THAT(log.Errors(), ElementsAre(refused));
  EXPECT_EQ(ReadFile(File()), flood);
  EXPECT_EQ(FilesInBase(), Names{"K.config"});
}

TEST_F(Registry, AKeyFileThatLinksElsewhereIsReplacedThereAndStaysALink)
{
  const TempDir elsewhere(Base.Path() + "/..");
  // Others may write a sticky folder, but not change what is ours in it.
  ASSERT_EQ(chmod(elsewhere.Path().c_str(), 01777), 0);
  const std::string target = elsewhere / "target";
  WriteFile(target, KeyXml("K", ValueXml("Old", "0")));
  ASSERT_EQ(chmod(target.c_str(), 0604), 0);
  std::filesystem::create_symlink("target", elsewhere / "via");
  std::filesystem::create_symlink(elsewhere / "via", File());

  for (const char* name : {"A", "B"})
  {
    const ino_t before = Lstat(target).st_ino;
    Set(*K(), name, "1");
    EXPECT_NE(Lstat(target).st_ino, before);
  }
  EXPECT_EQ(std::filesystem::read_symlink(File()), elsewhere / "via");
  EXPECT_EQ(std::filesystem::read_symlink(elsewhere / "via"), "target");
  EXPECT_EQ(Lstat(target).st_mode & ALLPERMS, 0604U);
  EXPECT_THAT(ReadFile(target), HasSubstr("name=\"B\""));
  EXPECT_EQ(TextsOf(*K()), (Texts{{"A", "1"}, {"B", "1"}, {"Old", "0"}}));

  // What is kept of a damaged target lies beside it, as it would without the link.
  WriteFile(target, "damaged");
  Set(*K(), "C", "1");
  EXPECT_EQ(TextsOf(*K()), (Texts{{"C", "1"}}));
  EXPECT_EQ(ReadFile(target + ".damaged"), "damaged");
  EXPECT_EQ(FilesInBase(), Names{"K.config"});
  EXPECT_TRUE(std::filesystem::is_symlink(File()));

  // Deleting the key takes the link, not what it leads to.
  EXPECT_THAT(Software()->DeleteSubkey(u"K"), Succeeds());
  EXPECT_THAT(FilesInBase(), IsEmpty());
  EXPECT_THAT(ReadFile(target), HasSubstr("name=\"C\""));
}

TEST_F(Registry, AKeyFileThatLinksToNoFileCanNeitherBeOpenedNorCreated)
{
  for (const char* target : {"nowhere", "K.config", "../../nowhere/x"})
  {
    SCOPED_TRACE(target);
    std::filesystem::create_symlink(target, File());
    const Key software = Software();
    ExpectKeyKRefused(
      *software, AllOf(FailsWith(FILE_OPEN_FAILED), HasParam("path1", File()), HasParam("path2", target)), u"k\\Below");

    EXPECT_THAT(software->DeleteSubkey(u"K"), Succeeds());
    EXPECT_THAT(FilesInBase(), IsEmpty());
  }
}

TEST_F(Registry, TheReplacementKeepsModeAndOwnerAndTrustsNoLeftover)
{
  umask(027);
  K();
  EXPECT_EQ(Lstat(File()).st_mode & ALLPERMS, 0640U);

  // Only root can give the file away.
  std::ignore = chown(File().c_str(), 1234, 5678);
  ASSERT_EQ(chmod(File().c_str(), 0606), 0);
  const struct stat before = Lstat(File());
  WriteFile(Base / "victim", "intact");
  std::filesystem::create_symlink(Base / "victim", File() + ".tmp");
  // What a write-back that was killed left, with the owner that it gave it.
  const std::string leftover = File() + ".tmp-0123456789abcdef";
  WriteFile(leftover, "");
  std::ignore = chown(leftover.c_str(), 1234, 5678);

  Set(*K(), "V", "1");
  const struct stat after = Lstat(File());
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(std::tie(after.st_mode, after.st_uid, after.st_gid),
            std::tie(before.st_mode, before.st_uid, before.st_gid));
  EXPECT_EQ(ReadFile(Base / "victim"), "intact");
  EXPECT_FALSE(std::filesystem::exists(leftover));
}

// The temporary file of a key whose name is too long for it is made under a shorter one, which can be another key's
// whole name: that key's write-back must take it for nothing of its own.
TEST_F(Registry, AWriteBackLeavesTheTemporaryFileThatAnotherKeysCutNameGives)
{
  const std::string cutTo(227, 'a');
  const std::string longer = cutTo + ".config.tmpb";
  auto writer = Common::Registry::CreateCommonFileAccessor(DirAt(Base.Path()), FileNameFromNative(longer + ".config"));
  std::unique_ptr<rio_file> file;
  ASSERT_THAT(writer->OpenForWrite(file), Succeeds());
  std::unique_ptr<ro_file> temp;
  ASSERT_THAT(writer->CreateTemp(temp), Succeeds());
  ASSERT_THAT(FilesInBase(), testing::Contains(testing::StartsWith(cutTo + ".config.tmp-")));

  Set(*Create(*Software(), cutTo), "V", "1");
  temp.reset();
  EXPECT_THAT(writer->CommitTemp(), Succeeds());
}

// Root's write-back replaces the target by name, as its owner: whoever could make or redirect the link, or a folder on
// its way, could have it replace any file of root's and hand it over.
TEST_F(Registry, ALinkThatSomeoneElseCouldHaveMadeOrRedirectedIsNeverFollowed)
{
  const bool root = geteuid() == 0;
  const TempDir secret(Base.Path() + "/..");
  const std::string victim = secret / "victim";
  const std::string longName = secret / std::string(252, 'x');
  const std::string shared = secret / "shared";
  std::filesystem::create_directory(shared);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  const std::string sticky = secret / "sticky";
  std::filesystem::create_directory(sticky);
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  const std::string theirs = secret / "theirs";
  std::filesystem::create_directory(theirs);
  std::ignore = chown(theirs.c_str(), 4321, 4321);
  const struct
  {
    const char* What;
    std::string Target, Link;
    uid_t LinkOwner;
    int Reason;
    bool NeedsRoot;
  } cases[] = {
    {"another user's link", victim, victim, 4321, EPERM, true},
    {"a link through a folder that others may write", victim, shared + "/../victim", 0, EPERM, false},
    {"a link in such a folder", victim, shared + "/via", 0, EPERM, false},
    {"a link into another user's folder", theirs + "/key", theirs + "/key", 0, EPERM, true},
    {"another user's link in a sticky folder", victim, sticky + "/via", 4321, EPERM, true},
    {"a target without room for its temporary file", longName, longName, 0, ENAMETOOLONG, false},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.What);
    if (c.NeedsRoot && !root)
      continue;
    const std::string content = "not a key, precious";
    WriteFile(c.Target, content);
    const bool viaLink = c.Link.ends_with("/via");
    if (viaLink)
      std::filesystem::create_symlink(victim, c.Link);
    std::filesystem::create_symlink(c.Link, File());
    if (c.LinkOwner != 0)
    {
      ASSERT_EQ(lchown((viaLink ? c.Link : File()).c_str(), c.LinkOwner, c.LinkOwner), 0);
    }

    const Key software = Software();
    const auto refused = AllOf(FailsWith(FILE_OPEN_FAILED), HasParam("path1", File()),
                               HasParam("path2", std::filesystem::canonical(c.Target).string()), Because(c.Reason));
    Key key;
    EXPECT_THAT(software->OpenSubkey(u"K", key), refused);
    EXPECT_THAT(software->CreateSubkey(u"K\\Below", key), refused);
    EXPECT_EQ(key, nullptr);
    // A key that was made after all is written back here.
    key.reset();
    EXPECT_EQ(ReadFile(c.Target), content);
    EXPECT_EQ(FilesInBase(), Names{"K.config"});
    EXPECT_THAT(software->DeleteSubkey(u"K"), Succeeds());
    EXPECT_EQ(ReadFile(c.Target), content);
    std::filesystem::remove(shared + "/via");
    std::filesystem::remove(sticky + "/via");
  }
}

// The other user owns the folder of the target, and swaps it for a link to root's folder once the write-back holds its
// lock; the replacement would land there, with the other user as its owner.
TEST_F(Registry, AFolderSwappedUnderALinkedKeyFileCannotLeadItsWriteBackAway)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "Only root can give a folder to another user";
  const TempDir root(Base.Path() + "/..");
  ASSERT_EQ(chmod(root.Path().c_str(), 0700), 0);
  WriteFile(root / "passwd", "precious");
  const TempDir attacker(Base.Path() + "/..");
  const std::string folder = attacker / "d";
  std::string values;
  for (int i = 0; i < 100'000; ++i)
    values += ValueXml(("V" + std::to_string(i)).c_str(), "0");
  WriteFile(folder + "/passwd", KeyXml("K", values));
  for (const std::string& path : {attacker.Path(), folder, folder + "/passwd"})
    ASSERT_EQ(chown(path.c_str(), 4321, 4321), 0);
  std::filesystem::create_symlink(folder + "/passwd", File());

  int watching[2];
  ASSERT_EQ(pipe(watching), 0);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0)
  {
    const int target = open((folder + "/passwd").c_str(), O_RDONLY);
    std::ignore = write(watching[1], "", 1);
    while (true)
    {
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      lock.l_len = 1;
      if (fcntl(target, F_GETLK, &lock) == 0 && lock.l_type == F_WRLCK)
      {
        rename(folder.c_str(), (folder + ".old").c_str());
        symlink(root.Path().c_str(), folder.c_str());
        _exit(0);
      }
    }
  }
  const ScopeExit stop([child] {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  });
  char none = 0;
  ASSERT_EQ(read(watching[0], &none, 1), 1);
  close(watching[0]);
  close(watching[1]);
  Key key;
  EXPECT_THAT(Software()->CreateSubkey(u"K", key),
              AllOf(FailsWith(FILE_OPEN_FAILED), HasParam("path2", folder + "/passwd"), Because(EPERM)));
  if (key)
    Set(*key, "New", "1");
  key.reset();
  EXPECT_EQ(ReadFile(root / "passwd"), "precious");
  EXPECT_EQ(Lstat(root / "passwd").st_uid, 0U);
}

} // namespace
} // namespace RegistryTesting
