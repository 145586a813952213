#include "fixture.h"

#include <registry/linux/handles.h>
#include <registry/linux/mem_item.h>
#include <support/process.h>

#include <common/owned.h>
#include <common/text.h>

#include <csignal>
#include <latch>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RegistryTesting
{
namespace
{

namespace Storage = Common::Registry;
using std::to_string;

void InThreads(int count, const std::function<void(int)>& work)
{
  std::latch start(count);
  std::vector<std::jthread> threads;
  for (int thread = 0; thread < count; ++thread)
  {
    threads.emplace_back([&, thread] {
      start.arrive_and_wait();
      work(thread);
    });
  }
}

pid_t InChildProcess(const std::function<void()>& work)
{
  const pid_t child = fork();
  if (child == 0)
  {
    [&]() noexcept { work(); }();
    _exit(testing::Test::HasFailure() || !TakeAssertions().empty());
  }
  return child;
}

/// Holds a key file's lock as another writer would: that of an open file also keeps its own process out.
class OtherWriter
{
public:
  explicit OtherWriter(const std::string& path) : Path(path), File(open(path.c_str(), O_RDWR | O_CREAT, 0644))
  {
    const flock firstByte = {.l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = 0, .l_len = 1, .l_pid = 0};
    EXPECT_EQ(fcntl(File.Get(), F_OFD_SETLK, &firstByte), 0);
  }

  bool IsWaitedFor() const
  {
    struct stat status = {};
    fstat(File.Get(), &status);
    const std::string waiter = "-> POSIX[^\n]*:" + to_string(status.st_ino) + " ";
    return testing::Value(ReadFile("/proc/locks"), testing::ContainsRegex(waiter));
  }

  void Commit(const std::string& content)
  {
    WriteFile(Path + ".new", content);
    std::filesystem::rename(Path + ".new", Path);
    File.Reset();
  }

private:
  const std::string Path;
  Descriptor File;
};

TEST_F(Registry, WhoeverWaitsForTheLockGetsTheFileThatReplacedIt)
{
  const auto during = [&](const std::string& committed, const std::function<void()>& action) {
    OtherWriter other(File());
    const std::jthread waiter(action);
    EXPECT_TRUE(Eventually([&] { return other.IsWaitedFor(); }));
    other.Commit(KeyXml("K", committed));
  };

  Key writer = K();
  Set(*writer, "Ours", "1");
  during(ValueXml("Theirs", "2"), [&] { writer.reset(); });
  EXPECT_EQ(TextsOf(*K()), (Texts{{"Ours", "1"}, {"Theirs", "2"}}));

  during(ValueXml("Newest", "3"), [&] { EXPECT_EQ(TextsOf(*K()), (Texts{{"Newest", "3"}})); });

  during("", [&] { EXPECT_THAT(Software()->DeleteSubkey(u"K"), Succeeds()); });
  EXPECT_EQ(FilesInBase(), Names());
}

TEST_F(Registry, ASignalDoesNotEndTheWaitForTheLock)
{
  static std::atomic<bool> handled;
  struct sigaction withoutRestart = {};
  withoutRestart.sa_handler = [](int) { handled = true; };
  ASSERT_EQ(sigaction(SIGUSR1, &withoutRestart, nullptr), 0);

  Key key = K();
  Set(*key, "V", "1");
  OtherWriter other(File());
  std::jthread waiter([&] { key.reset(); });
  EXPECT_TRUE(Eventually([&] { return other.IsWaitedFor(); }));
  pthread_kill(waiter.native_handle(), SIGUSR1);
  EXPECT_TRUE(Eventually([&] { return handled.load(); }));
  other.Commit(KeyXml("K", ""));
  waiter.join();
  EXPECT_EQ(TextsOf(*K()), (Texts{{"V", "1"}}));
}

TEST_F(Registry, NoWriteOfManyProcessesAndThreadsIsLost)
{
  constexpr int processes = 8;
  constexpr int threads = 4;
  constexpr int rounds = 4;
  const auto nameOf = [](int process, int thread) { return to_string(process) + '.' + to_string(thread); };

  // Through a link, half of them write the same file as the key of another root.
  for (const bool throughALink : {false, true})
  {
    SCOPED_TRACE(throughALink ? "through a link" : "all by one name");
    for (const std::string& name : FilesInBase())
      std::filesystem::remove_all(Base / name);
    if (throughALink)
    {
      K();
      std::filesystem::create_directory(Base / "Users");
      std::filesystem::create_symlink("../K.config", Base / "Users/K.config");
    }

    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    const Descriptor waitHere(gate[0]);
    Descriptor closeToStart(gate[1]);
    std::vector<pid_t> children;
    for (int process = 0; process < processes; ++process)
    {
      children.push_back(InChildProcess([&] {
        closeToStart.Reset();
        InThreads(threads, [&](int thread) {
          const Key parent = throughALink && process % 2 == 1 ? Root(HKEY_USERS) : Software();
          const std::string name = nameOf(process, thread);
          char none = 0;
          EXPECT_EQ(read(waitHere.Get(), &none, 1), 0);
          for (int round = 1; round <= rounds; ++round)
          {
            const Key key = Create(*parent, "K");
            Set(*key, name, to_string(round));
            Set(*key, name + '.' + to_string(round), "added");
          }
        });
      }));
    }
    closeToStart.Reset();

    Texts expected;
    for (int process = 0; process < processes; ++process)
    {
      EXPECT_EQ(WaitForChild(children[process]), 0);
      for (int thread = 0; thread < threads; ++thread)
      {
        expected[nameOf(process, thread)] = to_string(rounds);
        for (int round = 1; round <= rounds; ++round)
          expected[nameOf(process, thread) + '.' + to_string(round)] = "added";
      }
    }
    EXPECT_EQ(TextsOf(*K()), expected);
    EXPECT_EQ(FilesInBase(), throughALink ? (Names{"K.config", "Users"}) : Names{"K.config"});
    EXPECT_EQ(std::filesystem::is_symlink(Base / "Users/K.config"), throughALink);
  }
}

TEST_F(Registry, AKeyThatAnotherThreadIsWritingBackOpensWithWhatWasWritten)
{
  const Key software = Software();
  InThreads(4, [&](int thread) {
    const std::string name = to_string(thread);
    for (int round = 0; round < 60; ++round)
    {
      Set(*Create(*software, "K"), name, to_string(round));
      std::this_thread::yield();
      ASSERT_EQ(TextsOf(*Open(*software, "K"))[name], to_string(round));
    }
  });
}

/// Makes items that linger in their destructor, where a real one is between its release and the key file's lock for
/// too short a time to be caught.
class LingeringItems final : public Storage::ItemFab
{
public:
  Error Create(const Storage::StandardTreeLeaf&, std::unique_ptr<Storage::Item>& item) override
  {
    EXPECT_EQ(Living++, 0);
    item = std::make_unique<Item>(*this);
    return {};
  }

  Event Dying{true, false};

private:
  struct Item final : Storage::MemItem
  {
    explicit Item(LingeringItems& fab) : MemItem(fab.Empty, fab), Owner(fab) {}

    ~Item() override
    {
      Owner.Dying.Set();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      --Owner.Living;
    }

    LingeringItems& Owner;
  };

  const Storage::StandardTree Empty;
  std::atomic<int> Living = 0;
};

TEST(RegistryNodes, AKeyIsNotReadAgainUntilItsLastItemHasSavedItself)
{
  LingeringItems items;
  const Storage::StandardTree tree{.Name = u"root", .Children = {{u"K", Storage::StandardTreeLeaf()}}};
  const Key root = Storage::MakeKeyHandle(
    std::make_shared<Storage::Node>(tree.Name, nullptr, std::make_unique<Storage::MemItem>(tree, items)));

  const std::jthread releaser([&] { Open(*root, "K"); });
  ASSERT_TRUE(items.Dying.Wait(PatienceMs));
  Open(*root, "K");
}

TEST_F(Registry, ThreadsMayChangeWalkAndDeleteOneKeyAtOnce)
{
  const Key software = Software();
  const Key keep = Create(*software, "K");
  InThreads(4, [&](int thread) {
    std::minstd_rand random(thread + 1);
    for (int round = 0; round < 500; ++round)
    {
      // Any step may find that another thread has just deleted its key or value.
      const String name(1, static_cast<char16_t>(u'a' + random() % 3));
      Key key;
      Value value;
      if (software->CreateSubkey(u"K\\Shared\\Inner", key).Failed() || key->CreateValue(name.c_str(), value).Failed())
        continue;
      std::ignore = value->SetValue(round % 2 ? RegistryValueData(uint32_t{7}) : String(u"text"));
      for (const auto values = key->CreateValueIterator(); values && values->IsValid(); values->Next())
      {
        RegistryValueData data;
        const Value other = values->Get();
        const Error error = other ? other->GetValue(data) : Error();
        EXPECT_THAT(error, testing::AnyOf(Succeeds(), RaisedAt("GetValue", 1163)));
      }
      std::ignore = random() % 8 ? key->DeleteValue(name.c_str()) : keep->DeleteSubkey(u"Shared");
    }
  });
}

TEST_F(Registry, AKilledWriterLeavesAWholeFile)
{
  const auto write = [&](int generation) {
    const Key key = K();
    for (const char* name : {"A", "B"})
      Set(*key, name, std::string(5000, static_cast<char>('a' + generation % 26)));
  };
  write(0);

  std::minstd_rand random;
  for (int round = 0; round < 25; ++round)
  {
    const pid_t writer = InChildProcess([&] {
      for (int generation = round;; ++generation)
        write(generation);
    });
    // Not a wait for anything: it picks the moment.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20'000));
    kill(writer, SIGKILL);
    ASSERT_EQ(WaitForChild(writer), 128 + SIGKILL);

    Texts texts = TextsOf(*K());
    ASSERT_EQ(texts["A"].size(), 5000U);
    ASSERT_TRUE(texts["A"] == texts["B"]);
  }
  write(0);
  EXPECT_EQ(FilesInBase(), Names{"K.config"});
}

} // namespace
} // namespace RegistryTesting
