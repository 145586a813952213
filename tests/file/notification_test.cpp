/*
 * Tests the thread that watches directories and tells a callback when one has changed.
 * EnableNotification registers a callback, a change leads to one call of OnChanged, and the next
 * needs RearmNotification. Listener counts those calls, Touch makes a change that is sure to be
 * seen, and AwaitPass gives the thread time to make a call that should not come. Further tests
 * cover folders that another user can swap, and children forked while the thread exists. The death
 * tests run in processes of their own, as they exit, use up descriptors or change thread defaults.
 */
#include "on_disk.h"

#include <common/event.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>

namespace
{

using namespace Testing;

/// Lives on the stack, and waits at its end until the runtime has let go of it.
class Listener final : public NotificationCallback
{
public:
  // The action runs on the notification thread, so whatever it captures has to outlive the
  // registration.
  explicit Listener(std::function<void(i_dir&)> action = [](i_dir&) {}) : Action(std::move(action)) {}

  // Gives up the creator's hold, then waits for Destroy, as the thread might otherwise call into a
  // dead object. A registration that still holds the listener would let the wait run out. Tests
  // therefore withdraw it first, or declare the directory after the listener so that it ends
  // earlier.
  ~Listener()
  {
    ReleaseNotificationCallback(this);
    EXPECT_TRUE(Destroyed.Wait(PatienceMs));
  }

  // Accepts more calls than asked for; a test that needs an exact number compares Calls itself.
  bool Reaches(int calls) const
  {
    return Eventually([&] { return Calls >= calls; });
  }

  std::atomic<int> Calls = 0;

private:
  void OnChanged(i_dir* directory) override
  {
    // The action comes before the count, so a test that has seen the count may rely on what the
    // action did, such as the thread id it stored or the rearming.
    Action(*directory);
    ++Calls;
  }

  void Destroy() override { Destroyed.Set(); }

  const std::function<void(i_dir&)> Action;
  Common::Event Destroyed{true, false};
};

/// Moves the modification time for certain, which a change within one tick of the kernel's clock might not.
void Touch(const std::string& path)
{
  // Each call sets a second of its own, 1, 2, 3 and so on, whatever folder it is for. The counter
  // is atomic because callbacks and several threads call this at once.
  static std::atomic<time_t> seconds = 0;
  // The access time is left alone.
  const timespec times[] = {{0, UTIME_OMIT}, {++seconds, 0}};
  EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class Notification : public OnDisk
{
protected:
  /// Returns once the thread has looked at all that is armed now: it comes to a new registration last.
  static void AwaitPass()
  {
    const TempDir marker;
    Listener listener;
    const auto directory = DirAt(marker.Path());
    directory->EnableNotification(&listener);
    // Follows the registration, so the change is certain to be new to the thread. When the call
    // arrives, the older registrations have had their look.
    Touch(marker.Path());
    EXPECT_TRUE(listener.Reaches(1));
  }

  /// Learnt from a callback, which the thread runs.
  pid_t ThreadId() const
  {
    std::atomic<pid_t> thread = 0;
    Listener listener([&](i_dir&) { thread = gettid(); });
    Dir->EnableNotification(&listener);
    Touch(Temp.Path());
    EXPECT_TRUE(listener.Reaches(1));
    // Dir outlives the listener, so the registration has to be withdrawn before the listener's
    // destructor waits.
    Dir->EnableNotification(nullptr);
    return thread;
  }
};

TEST_F(Notification, ComesOnceForEachArming)
{
  Listener listener([&](i_dir& directory) { EXPECT_EQ(PathOf(directory), Temp / ""); });
  // Happens before the registration, so it must not be reported.
  Touch(Temp.Path());
  Dir->EnableNotification(&listener);
  EXPECT_THAT(Dir->GetError(), Succeeds());
  AwaitPass();
  EXPECT_EQ(listener.Calls, 0);

  WriteFile(Temp / "f", "");
  EXPECT_TRUE(listener.Reaches(1));
  // The registration is used up by now, so this change brings no call. It is not lost either:
  // rearming delivers it without a further touch.
  Touch(Temp.Path());
  AwaitPass();
  EXPECT_EQ(listener.Calls, 1);

  Dir->RearmNotification();
  EXPECT_TRUE(listener.Reaches(2));
  Dir->EnableNotification(nullptr);
}

TEST_F(Notification, ReportsAChangeBeforeTheFirstLook)
{
  // The thread cannot look while it runs this callback.
  const TempDir other;
  // Declared before second, which thereby ends first and lets go of this listener.
  Listener late;
  const auto second = DirAt(other.Path());
  Listener first([&](i_dir&) {
    // Registration and change both happen before the thread can look at this folder. The change is
    // noticed only if the state to compare with was recorded at registration, not at the first
    // look.
    second->EnableNotification(&late);
    Touch(other.Path());
  });
  Dir->EnableNotification(&first);
  Touch(Temp.Path());
  EXPECT_TRUE(late.Reaches(1));
  Dir->EnableNotification(nullptr);
}

TEST_F(Notification, LosingTheDirectoryIsToldAndAnotherUnderItsNameNever)
{
  // Rearms at every call, so that anything the new folder of the same name caused would be
  // counted.
  Listener listener([](i_dir& directory) { directory.RearmNotification(); });
  Dir->EnableNotification(&listener);
  std::filesystem::remove(Temp.Path());
  EXPECT_TRUE(listener.Reaches(1));
  // A look may come between the name's removal and the rest of the folder's, and so tell the removal twice.
  AwaitPass();
  const int calls = listener.Calls;
  EXPECT_LE(calls, 2);
  std::filesystem::create_directory(Temp.Path());
  Touch(Temp.Path());
  AwaitPass();
  EXPECT_EQ(listener.Calls, calls);
  Dir->EnableNotification(nullptr);
}

TEST_F(Notification, AnotherCallbackTakesOverWithoutLosingAChange)
{
  Listener second;
  {
    Listener first;
    Dir->EnableNotification(&first);
    Touch(Temp.Path());
    EXPECT_TRUE(first.Reaches(1));
    // The first callback is used up and not rearmed, so this change is still untold when the
    // second one takes over.
    Touch(Temp.Path());
    // Must also let go of the first callback: its destructor waits at the end of this block while
    // Dir is still registered.
    Dir->EnableNotification(&second);
  }
  EXPECT_TRUE(second.Reaches(1));
  Dir->EnableNotification(nullptr);
}

TEST_F(Notification, EnablingTheSameCallbackAgainKeepsItAlive)
{
  struct Callback final : NotificationCallback
  {
    void OnChanged(i_dir*) override {}
    void Destroy() override { ++Destroyed; }
    int Destroyed = 0;
  } callback;
  Dir->EnableNotification(&callback);
  // The registration now has the only hold on the callback. Enabling it again must not drop that
  // hold before taking a new one, or the callback would be destroyed while in use.
  ReleaseNotificationCallback(&callback);
  Dir->EnableNotification(&callback);
  EXPECT_EQ(callback.Destroyed, 0);
  Dir->EnableNotification(nullptr);
  // Destroy has to have been called by the time the withdrawal returns, and only once.
  EXPECT_EQ(callback.Destroyed, 1);
}

TEST_F(Notification, ACallbackMayWithdrawOrDestroyItsDirectoryAndStillRearm)
{
  // Two ways for a registration to end inside its own callback: by withdrawal, and with the
  // directory that made it.
  const std::function<void(std::unique_ptr<rio_dir>&)> endings[] = {
    [](auto& owner) { owner->EnableNotification(nullptr); }, [](auto& owner) { owner.reset(); }};
  for (const auto& end : endings)
  {
    auto owner = Dir->Reopen();
    Listener listener([&](i_dir& directory) {
      end(owner);
      // The directory given to the callback has to remain usable after the owner is gone. Rearming
      // must not revive the registration, so the touch that follows brings no second call.
      directory.RearmNotification();
      Touch(Temp.Path());
    });
    owner->EnableNotification(&listener);
    Touch(Temp.Path());
    EXPECT_TRUE(listener.Reaches(1));
    AwaitPass();
    EXPECT_EQ(listener.Calls, 1);
  }
}

TEST_F(Notification, RegistrationsComeAndGoWhileCallbacksRun)
{
  Listener listener([](i_dir& directory) { directory.RearmNotification(); });
  const auto churn = [&](const std::stop_token& stop) {
    while (!stop.stop_requested())
    {
      const auto directory = DirAt(Temp.Path());
      // Never withdrawn explicitly: the registration ends with the directory, possibly while its
      // callback runs.
      directory->EnableNotification(&listener);
      Touch(Temp.Path());
      directory->RearmNotification();
      std::this_thread::yield();
    }
  };
  // Declared last, so both threads are asked to stop and are joined before the listener ends.
  const std::jthread one(churn), other(churn);
  EXPECT_TRUE(listener.Reaches(20));
}

/// A change made now gets another change time than the folder has, which a look that came first has seen.
void AwaitNextChangeTime(const std::string& path)
{
  const timespec last = Lstat(path).st_ctim;
  timespec now = {};
  // The kernel stamps files from this coarse clock, so once it has passed the folder's change
  // time, the next change gets a later one. Seconds are compared first, then nanoseconds.
  while (clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 &&
         std::pair(now.tv_sec, now.tv_nsec) <= std::pair(last.tv_sec, last.tv_nsec))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

/// A folder of another user's, watched by root, with one entry.
class Watch
{
public:
  explicit Watch(std::string path) : Path(Made(std::move(path))) {}

  /// What the directories that the callback was given listed.
  std::set<std::string> Listed()
  {
    const std::scoped_lock lock(Guard);
    return Names;
  }

  const std::string Path;

private:
  // Runs while Path is initialised, so the folder exists before the members that watch it. The
  // entry "own" marks listings of this folder.
  static std::string Made(std::string path)
  {
    EXPECT_EQ(mkdir(path.c_str(), 0755), 0);
    EXPECT_EQ(chown(path.c_str(), OtherUser, OtherUser), 0);
    WriteFile(path + "/own", "");
    return path;
  }

  std::mutex Guard;
  std::set<std::string> Names;

public:
  // Lists through the directory it is given, which shows which folder that really is, and rearms
  // only afterwards. The lock is needed because the test reads the names from another thread.
  Listener Told{[this](i_dir& directory) {
    EXPECT_EQ(PathOf(directory), Path + '/');
    const std::scoped_lock lock(Guard);
    for (const auto entry = directory.GetIterator(); entry && !entry->Bad(); entry->Next())
      Names.insert(Common::ToUtf8(entry->GetName()));
    directory.RearmNotification();
  }};

private:
  // Has to stay the last member. It is built after Told, which it registers, and destroyed before
  // it, so the registration is gone when Told waits for its release.
  const std::unique_ptr<rio_dir> Directory = [this] {
    auto directory = DirAt(Path);
    directory->EnableNotification(&Told);
    EXPECT_THAT(directory->GetError(), Succeeds());
    return directory;
  }();
};

/// Folders that another user owns, in a folder where anyone may make names as in /tmp, beside one that only root may
/// read.
class WatchedByRoot : public Notification
{
protected:
  void SetUp() override
  {
    if (geteuid() != 0)
      GTEST_SKIP() << "only root can play another user";
    // Lets the other user pass through to the folders below.
    ASSERT_EQ(chmod(Temp.Path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Shared.c_str(), 0), 0);
    // A separate chmod, because the umask would take bits from the mode given to mkdir. With the
    // sticky bit, users can rename or remove only names of their own here.
    ASSERT_EQ(chmod(Shared.c_str(), 01777), 0);
    ASSERT_EQ(mkdir(Private.c_str(), 0700), 0);
    WriteFile(Private + "/secret", "root's own");
  }

  const std::string Shared = Temp / "shared", Private = Temp / "root";
};

TEST_F(WatchedByRoot, ASwapForALinkIsToldOnceAndRootsFolderNeverAsTheWatchedOne)
{
  Watch plain(Shared + "/plain"), disguised(Shared + "/disguised");
  // Once a look has seen root's times on it, the swap leaves them as they were.
  ASSERT_TRUE(RunAs(OtherUser, [&] {
    // Gives the folder the times of root's, so that after the swap the modification time alone
    // reveals nothing. This is itself a change, hence the first call below.
    const struct stat roots = Lstat(Private);
    const timespec times[] = {roots.st_atim, roots.st_mtim};
    return utimensat(AT_FDCWD, disguised.Path.c_str(), times, 0) == 0;
  }));
  EXPECT_TRUE(disguised.Told.Reaches(1));

  AwaitNextChangeTime(plain.Path);
  AwaitNextChangeTime(disguised.Path);
  // The other user moves both folders aside and puts links to root's folder under their names.
  ASSERT_TRUE(RunAs(OtherUser, [&] {
    return std::ranges::all_of(std::array{plain.Path, disguised.Path}, [&](const std::string& path) {
      return rename(path.c_str(), (path + "-moved").c_str()) == 0 && symlink(Private.c_str(), path.c_str()) == 0;
    });
  }));
  EXPECT_TRUE(plain.Told.Reaches(1));
  // One call for the times set earlier and one for the swap; the plain folder has only the swap.
  EXPECT_TRUE(disguised.Told.Reaches(2));

  // Changes root's folder, which both names now lead to. The counts must stay, and neither listing
  // may contain "secret" or "new".
  WriteFile(Private + "/new", "");
  Touch(Private);
  AwaitPass();
  EXPECT_EQ(plain.Told.Calls, 1);
  EXPECT_EQ(disguised.Told.Calls, 2);
  EXPECT_THAT(plain.Listed(), testing::ElementsAre("own"));
  EXPECT_THAT(disguised.Listed(), testing::ElementsAre("own"));
}

TEST_F(WatchedByRoot, ChangesUnderAnOldTimePutBackAreTold)
{
  Watch entry(Shared + "/entry"), anew(Shared + "/anew");
  // One change adds an entry, the other replaces the folder by a new one of the same name.
  const struct
  {
    Watch& Watched;
    std::function<bool(const std::string&)> Change;
  } cases[] = {
    {entry, [](const std::string& path) { return mkdir((path + "/new").c_str(), 0755) == 0; }},
    {anew,
     [](const std::string& path) {
       return unlink((path + "/own").c_str()) == 0 && rmdir(path.c_str()) == 0 && mkdir(path.c_str(), 0755) == 0;
     }},
  };
  // Both waits come before either change, so each change is certain to carry a later change time.
  for (const auto& c : cases)
    AwaitNextChangeTime(c.Watched.Path);
  ASSERT_TRUE(RunAs(OtherUser, [&] {
    return std::ranges::all_of(cases, [](const auto& c) {
      // The times are read before the change and put back after it. The change time cannot be set
      // that way, so it still gives the change away.
      const struct stat old = Lstat(c.Watched.Path);
      const timespec times[] = {old.st_atim, old.st_mtim};
      return c.Change(c.Watched.Path) && utimensat(AT_FDCWD, c.Watched.Path.c_str(), times, 0) == 0;
    });
  }));
  for (const auto& c : cases)
    EXPECT_TRUE(c.Watched.Told.Reaches(1)) << c.Watched.Path;
}

#ifndef __SANITIZE_THREAD__ // which does not follow threads across a fork
TEST_F(Notification, AForkedChildExitsWithoutWaitingForItsParentsThread)
{
  const pid_t thread = ThreadId();
  // Forks while the thread sleeps, so its wait is part of the state that the child inherits.
  ASSERT_TRUE(Eventually([&] { return IsSleeping(thread); }));

  // Without the flush, buffered output would be copied into the child and could be written twice.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0)
  {
    // Ends the child by a signal if it hangs, which the parent sees as a failure.
    alarm(PatienceMs / 1000);
    // Runs the destructors of static objects. Only the forking thread exists in the child, so
    // waiting there for the notification thread would never end.
    std::exit(0);
  }
  EXPECT_EQ(WaitForChild(child), 0);
}

TEST_F(Notification, AForkedChildWatchesItsCopiesOnceItRegistersOneOfItsOwn)
{
  Listener inherited;
  Dir->EnableNotification(&inherited);
  AwaitPass();

  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0)
  {
    alarm(PatienceMs / 1000);
    Listener own;
    const auto root = DirAt("/");
    // This registration of the child's own is what gets the inherited one watched again; the touch
    // is then made in the inherited folder.
    root->EnableNotification(&own);
    Touch(Temp.Path());
    // Skips the cleanup at exit, since both registrations are still in place.
    _exit(inherited.Reaches(1) ? 0 : 1);
  }
  EXPECT_EQ(WaitForChild(child), 0);
  Dir->EnableNotification(nullptr);
}

/// A directory so deep below `top` that each look at it takes a while, as every level is looked up.
std::string MakeDeepDirectory(const std::string& top)
{
  std::filesystem::create_directory(top);
  std::string path = top;
  // Goes down by descriptors, one level at a time, so no call has to look up the whole path, and
  // only the current level stays open.
  int level = open(top.c_str(), O_PATH | O_DIRECTORY);
  // Each level adds 2 characters, and the loop stops at 4000 or just above, still below Linux's
  // limit of 4096 for a path.
  for (; path.size() < 4000; path += "/d")
  {
    EXPECT_EQ(mkdirat(level, "d", 0755), 0);
    const int next = openat(level, "d", O_PATH | O_DIRECTORY);
    close(level);
    level = next;
  }
  close(level);
  return path;
}

TEST_F(Notification, AChildForkedWhileTheThreadLooksNeverHangs)
{
  const pid_t thread = ThreadId();

  // With ten armed the thread looks every 100 ms, and each look at so deep a path takes a while.
  Listener listener;
  const std::string path = MakeDeepDirectory(Temp / "deep");
  std::vector<std::unique_ptr<rio_dir>> deep;
  for (int number = 0; number < 10; ++number)
  {
    deep.push_back(DirAt(path));
    deep.back()->EnableNotification(&listener);
  }

  int children = 0;
  for (; children < 20; ++children)
  {
    // The moment to fork is while the thread looks, not while it waits.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // Spins without sleeping, so as not to miss the short time the thread is awake. After a second
    // it forks anyway, so the test cannot get stuck here.
    while (IsSleeping(thread) && std::chrono::steady_clock::now() < end)
      ;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0)
    {
      alarm(5);
      // Rearming, destroying and withdrawing all touch registrations that the thread may have been
      // working on at the moment of the fork. A lock it held then would have no owner in the child
      // to release it.
      deep[0]->RearmNotification();
      deep[1].reset();
      deep[2]->EnableNotification(nullptr);
      std::exit(0);
    }
    if (WaitForChild(child) != 0)
      break;
  }
  EXPECT_EQ(children, 20) << "the last child failed to exit";
}
#endif

TEST(NotificationDeathTest, ExitReportsARegistrationThatIsLeftAndStillEnds)
{
  const auto leave = [] {
    // Sends the text of a failed assertion to stderr, where the death test looks for it.
    Common::SetSafeAssertEventSink([](int32_t, uint32_t, uint32_t, const char* text) { std::fputs(text, stderr); });
    Listener listener;
    const auto root = DirAt("/");
    root->EnableNotification(&listener);
    // Does not unwind the stack, so neither the directory nor the listener is destroyed and the
    // registration is left. The process must still end with code 0.
    std::exit(0);
  };
  EXPECT_EXIT(leave(), testing::ExitedWithCode(0), "CurrentNotification == 0.*NotificationCount == 0");
}

TEST(NotificationDeathTest, AFolderThatCannotBeWatchedIsRefusedAndAChangeWaitsForADescriptor)
{
  const TempDir watched, other;
  const auto starve = [&] {
    const Common::Descriptor lowest(dup(0));
    // The lowest free number plus 32, so the process can hold only a few more descriptors. The
    // limit lasts as long as the process.
    const rlim_t limit = static_cast<rlim_t>(lowest.Get()) + 32;
    const rlimit few = {limit, limit};
    setrlimit(RLIMIT_NOFILE, &few);
    Listener listener;
    const auto directory = DirAt(watched.Path()), missing = DirAt(other / "missing"), starved = DirAt(other.Path());
    directory->EnableNotification(&listener);
    missing->EnableNotification(&listener);
    bool refused = testing::Value(missing->GetError(), AllOf(FailsWith(FILE_NOT_FOUND), Because(ENOENT)));

    std::vector<Common::Descriptor> taken;
    // Copies descriptor 0 until that fails, which leaves none free.
    for (Common::Descriptor spare(dup(0)); spare; spare = Common::Descriptor(dup(0)))
      taken.push_back(std::move(spare));
    starved->EnableNotification(&listener);
    // Refused for want of a descriptor, not because the folder is missing, as the error number
    // shows.
    refused = refused && testing::Value(starved->GetError(), AllOf(FailsWith(FILE_OPEN_FAILED), Because(EMFILE)));

    // The thread looks once a second, and cannot give the callback a directory until a descriptor is free.
    rusage before = {}, after = {};
    getrusage(RUSAGE_SELF, &before);
    Touch(watched.Path());
    // Long enough for at least two looks, both of which must find the change and be unable to tell
    // it.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    getrusage(RUSAGE_SELF, &after);
    const auto seconds = [](const rusage& usage) {
      return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    // The processor time shows that the thread waits between attempts and does not retry in a
    // tight loop.
    const bool waited = listener.Calls == 0 && seconds(after) - seconds(before) < 0.5;
    // A few, since a sanitizer's checks of the call may need some too.
    taken.resize(taken.size() - 4);
    // The touch is not repeated, so this call proves that the change was kept until descriptors
    // were free.
    const bool told = listener.Reaches(1);
    directory->EnableNotification(nullptr);
    std::fprintf(stderr, "refused %d waited %d told %d\n", refused, waited, told);
    return refused && waited && told;
  };
  EXPECT_EXIT(std::exit(starve() ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(NotificationDeathTest, NothingIsRegisteredWhenTheThreadCannotStart)
{
  const auto enable = [] {
    pthread_attr_t impossible;
    pthread_attr_init(&impossible);
    // 2^60 bytes is more than the address space can hold, so threads created with default
    // attributes cannot start. The default applies to the whole process.
    pthread_attr_setstacksize(&impossible, size_t{1} << 60);
    pthread_setattr_default_np(&impossible);

    const auto root = DirAt("/");
    Listener listener;
    root->EnableNotification(&listener);
    // With nothing registered, rearming must leave the earlier failure in place.
    root->RearmNotification();
    // The listener ends before root does, so a registration left behind would hold up its
    // destructor.
    return testing::Value(root->GetError(), AllOf(FailsWith(FILE_OPEN_FAILED), RaisedAt("EnableNotification")));
  };
  EXPECT_EXIT(std::exit(enable() ? 0 : 1), testing::ExitedWithCode(0), "");
}

} // namespace
