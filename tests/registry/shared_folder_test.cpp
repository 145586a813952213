// A key file that links into a folder where anyone may make names, as /tmp is, written back by root while another
// user does what they can in that folder.
#include "fixture.h"

#include <support/process.h>
#include <support/system_calls.h>

#include <registry/linux/roots.h>

#include <common/owned.h>
#include <common/text.h>
#include <file/errors.h>

#include <csignal>
#include <future>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace RegistryTesting
{
namespace
{

using testing::AllOf;

/// The other user's child, stopped at the end of the scope.
class Attacker
{
public:
  explicit Attacker(const std::function<bool()>& act) : Child(StartAs(OtherUser, act)) {}
  Attacker(const Attacker&) = delete;
  Attacker& operator=(const Attacker&) = delete;
  ~Attacker() { Stop(); }

  void Stop()
  {
    if (Child > 0 && !std::exchange(Stopped, true))
    {
      kill(Child, SIGKILL);
      waitpid(Child, nullptr, 0);
    }
  }

  /// Whether one of the child's descriptors is open on the file that `path` names now.
  bool Holds(const std::string& path) const
  {
    const struct stat file = Lstat(path);
    const std::string descriptors = "/proc/" + std::to_string(Child) + "/fd";
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator(descriptors, failed))
    {
      struct stat held = {};
      if (stat(entry.path().c_str(), &held) == 0 && held.st_dev == file.st_dev && held.st_ino == file.st_ino)
        return true;
    }
    return false;
  }

  const pid_t Child;

private:
  bool Stopped = false;
};

class SharedFolder : public Registry
{
protected:
  void SetUp() override
  {
    if (geteuid() != 0)
      GTEST_SKIP() << "only root can play another user";
    ASSERT_EQ(chmod(Sticky.Path().c_str(), 01777), 0);
    std::filesystem::create_symlink(Target, File());
    WriteFile(Secret, "root's own");
    ASSERT_EQ(chmod(Secret.c_str(), 0600), 0);
  }

  /// Outside Base, where the key file lists only itself.
  const TempDir Sticky{Base.Path() + "/.."};
  const std::string Target = Sticky / "target";
  const std::string Secret = Sticky / "secret";
};

// The other user puts something under the temporary file's name whenever it is free.
TEST_F(SharedFolder, NothingThatAnotherUserPutsBesideTheTargetRedirectsHoldsOrBlocksTheWriteBack)
{
  const std::string temp = Target + ".tmp";
  std::set<ino_t> kept;
  const struct
  {
    const char* What;
    std::function<void()> Plant;
  } cases[] = {
    {"a link to root's file", [&] { symlink(Secret.c_str(), temp.c_str()); }},
    {"a folder", [&] { mkdir(temp.c_str(), 0777); }},
    {"a file of theirs, kept open",
     [&] {
       const int file = open(temp.c_str(), O_CREAT | O_RDWR, 0666);
       struct stat opened = {};
       if (file >= 0 && (kept.size() > 1000 || fstat(file, &opened) != 0 || !kept.insert(opened.st_ino).second))
         close(file);
     }},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.What);
    WriteFile(Target, KeyXml("K", ValueXml("Old", "0")));
    WriteFile(Secret, "root's own");
    Attacker attacker([&] {
      while (true)
        c.Plant();
      return true;
    });
    const auto failures = [] {
      return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    };
    const int before = failures();
    for (int round = 1; round <= 50 && failures() == before; ++round)
    {
      SCOPED_TRACE(std::to_string(round) + " write-backs");
      Set(*K(), "V", std::to_string(round));
      EXPECT_EQ(TextsOf(*K()), (Texts{{"Old", "0"}, {"V", std::to_string(round)}}));
      EXPECT_EQ(Lstat(Target).st_uid, 0U);
      EXPECT_FALSE(attacker.Holds(Target));
      EXPECT_EQ(ReadFile(Secret), "root's own");
    }
    attacker.Stop();
    std::filesystem::remove_all(temp);
  }
}

TEST_F(SharedFolder, ADamagedTargetIsKeptWhateverNamesAnotherUserTookFirst)
{
  WriteFile(Target, "damaged");
  const ino_t damaged = Lstat(Target).st_ino;
  ASSERT_TRUE(RunAs(OtherUser, [&] {
    bool planted = symlink(Secret.c_str(), (Target + ".damaged").c_str()) == 0;
    for (int number = 2; number <= 1000; ++number)
      planted = planted && mkdir((Target + ".damaged." + std::to_string(number)).c_str(), 0777) == 0;
    return planted;
  }));

  Set(*K(), "New", "1");
  EXPECT_EQ(TextsOf(*K()), (Texts{{"New", "1"}}));
  EXPECT_EQ(ReadFile(Secret), "root's own");
  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(Sticky.Path()))
  {
    if (Lstat(entry.path()).st_ino == damaged)
      kept.push_back(entry.path().filename());
  }
  EXPECT_THAT(kept, testing::ElementsAre(testing::StartsWith("target.damaged")));
}

// The other user makes many names that a killed write-back could have left: root must neither remove them nor go
// through them, which would make every write-back as slow as there are names.
TEST_F(SharedFolder, NamesThatAnotherUserMakesBesideTheTargetAreNeitherRemovedNorGoneThrough)
{
  WriteFile(Target, KeyXml("K", ValueXml("Old", "0")));
  ASSERT_TRUE(RunAs(OtherUser, [&] {
    for (int number = 0; number < 20'000; ++number)
    {
      char name[32];
      std::snprintf(name, sizeof(name), ".tmp-%016x", number);
      if (const Descriptor made(open((Target + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)); !made)
        return false;
    }
    return true;
  }));
  const auto calls = Testing::Supervise({SYS_getdents64}, [&] { Set(*K(), "V", "1"); });
  if (!calls)
    GTEST_SKIP() << Testing::NoSupervision;
  const std::string folder = std::filesystem::path(Target).parent_path();
  EXPECT_THAT(*calls, testing::Each(testing::Field(&Testing::Call::Target, testing::Ne(folder))));
  EXPECT_EQ(TextsOf(*K()), (Texts{{"Old", "0"}, {"V", "1"}}));
  EXPECT_TRUE(std::filesystem::exists(Target + ".tmp-0000000000000000"));
  EXPECT_TRUE(std::filesystem::exists(Target + ".tmp-0000000000004e1f"));
}

// Root made the link, and its target was to come later; another user made it first.
TEST_F(SharedFolder, ATargetThatAnotherUserMadeIsRefusedWithoutWaitingForIt)
{
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  Attacker attacker([&] {
    WriteFile(Target, KeyXml("K", ValueXml("Theirs", "1")));
    chmod(Target.c_str(), 0666);
    const int file = open(Target.c_str(), O_RDWR);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_len = 1;
    if (fcntl(file, F_SETLK, &lock) != 0)
      return false;
    std::ignore = write(ready[1], "", 1);
    pause();
    return true;
  });
  char none = 0;
  ASSERT_EQ(read(ready[0], &none, 1), 1);
  close(ready[0]);
  close(ready[1]);
  const std::string content = ReadFile(Target);

  auto opened = std::async(std::launch::async, [this] {
    const Key software = Software();
    Key key;
    const Error open = software->OpenSubkey(u"K", key);
    const Error create = software->CreateSubkey(u"K", key);
    if (key)
      Set(*key, "Root's", "1");
    return std::pair(open, create);
  });
  if (opened.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
  {
    attacker.Stop();
    ADD_FAILURE() << "waited for their lock";
  }
  const auto [open, create] = opened.get();
  const auto refused =
    AllOf(FailsWith(FILE_OPEN_FAILED), HasParam("path1", File()), HasParam("path2", Target), Because(EPERM));
  EXPECT_THAT(open, refused);
  EXPECT_THAT(create, refused);
  EXPECT_EQ(ReadFile(Target), content);
  EXPECT_EQ(Lstat(Target).st_uid, OtherUser);
}

// A user's own registry, which root writes too: its owner swaps the folder of the key files for one of their own
// between root's opening of a key and the key's write-back.
TEST(UserFolder, AFolderOfKeyFilesThatItsOwnerSwapsIsNeitherWrittenNorWaitedOn)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "only root can play another user";
  const TempDir base{std::filesystem::current_path()};
  const TempDir home{std::filesystem::current_path()};
  ASSERT_EQ(chown(home.Path().c_str(), OtherUser, OtherUser), 0);
  Key user;
  ASSERT_THAT(Common::Registry::CreateRegistryIn(user, HKEY_CURRENT_USER, ToUtf16(base.Path()), ToUtf16(home.Path())),
              Succeeds());
  const Key key = Create(*user, "K");
  Set(*key, "V", "1");
  const std::filesystem::path folder = std::filesystem::directory_iterator(home.Path())->path();
  ASSERT_TRUE(RunAs(OtherUser, [&] {
    const std::string old = folder.string() + ".old";
    if (rename(folder.c_str(), old.c_str()) != 0 || mkdir(folder.c_str(), 0755) != 0)
      return false;
    for (const auto& entry : std::filesystem::directory_iterator(old))
      WriteFile(folder / entry.path().filename(), "theirs");
    return true;
  }));

  // In a child, which can be stopped where it would spin for ever.
  const pid_t writer = StartAs(0, [&] {
    Set(*key, "V", "2");
    return true;
  });
  ASSERT_GT(writer, 0);
  const bool ended = EndsInTime(writer);
  EXPECT_TRUE(ended) << "the write-back never ended";
  for (const auto& entry : std::filesystem::directory_iterator(folder))
  {
    EXPECT_EQ(ReadFile(entry.path()), "theirs") << entry.path();
    EXPECT_EQ(Lstat(entry.path()).st_uid, OtherUser) << entry.path();
  }
}

} // namespace
} // namespace RegistryTesting
