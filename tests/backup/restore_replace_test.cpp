// A regular file in the way of a restore is replaced by a new one: what others hold of the old one, and a crash, must
// not make that lose anything.
#include "fixture.h"

#include <support/process.h>
#include <support/system_calls.h>

#include <common/owned.h>

#include <set>

#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/syscall.h>

namespace
{

using namespace Testing;
using testing::AllOf;
using testing::ElementsAre;
using testing::Field;

constexpr uint32_t Nobody = 65534;
const Stream AsFile{{4, Hex("'secret'")}, TypeChunk(0, 0640)};

/// Takes a lock of the whole file that `file` has open, and tells whether it has it.
using LockWay = std::function<bool(int file)>;

// Asks for the lock without waiting, with either command used here. A length of 0 from the start
// covers the file to its end however far it grows, and F_OFD_SETLK demands that the last field,
// the process, be 0.
LockWay RecordLock(short type, int command = F_SETLK)
{
  return [=](int file) {
    const struct flock whole = {type, SEEK_SET, 0, 0, 0};
    return fcntl(file, command, &whole) == 0;
  };
}

/// Another process, which locks a file the whole way and holds it until it is told what to write at its end.
class Holder
{
public:
  Holder(const std::string& path, short type) : Holder(path, RecordLock(type)) {}

  // The child opens and locks the file, sends one byte that tells whether it succeeded, and then
  // waits for the text. The constructor returns after reading that byte, so Locked is settled
  // before the test goes on. A separate process is needed because record locks of one process do
  // not conflict with each other.
  Holder(const std::string& path, const LockWay& lock)
  {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    Line.Reset(ends[0]);
    const Common::Descriptor childEnd(ends[1]);
    if ((Child = fork()) == 0)
    {
      // O_RDWR lets the same descriptor take read and write locks, and O_APPEND puts the text
      // after what the file holds.
      const int file = open(path.c_str(), O_RDWR | O_APPEND);
      const char locked = file >= 0 && lock(file);
      char text[64];
      ssize_t size = 0;
      // A read of 0 is the order to end without text; then the write of 0 bytes matches too and
      // the child exits with 0.
      const bool told =
        write(childEnd.Get(), &locked, 1) == 1 && (size = read(childEnd.Get(), text, sizeof(text))) >= 0;
      _exit(told && write(file, text, size) == size ? 0 : 1);
    }
    char locked = 0;
    EXPECT_EQ(read(Line.Get(), &locked, 1), 1);
    Locked = locked != 0;
  }

  ~Holder()
  {
    if (Child > 0)
      Finish("");
  }

  /// Writes `text` through the holder's descriptor, and lets it end.
  void Finish(std::string_view text)
  {
    EXPECT_EQ(write(Line.Get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // Ends the line, so that a child that got no text reads 0 instead of waiting on.
    shutdown(Line.Get(), SHUT_WR);
    // Clearing Child keeps the destructor from finishing twice. After the wait the text is in the
    // file and the lock is gone.
    EXPECT_EQ(WaitForChild(std::exchange(Child, 0)), 0);
  }

  bool Locked = false;

private:
  Common::Descriptor Line;
  pid_t Child = 0;
};

class RestoreReplace : public ItemTest
{
protected:
  ~RestoreReplace() override { EXPECT_EQ(seteuid(getuid()), 0); }

  std::set<std::string> Entries() const
  {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Temp.Path()))
      names.insert(entry.path().filename());
    return names;
  }
};

// The cause sets this apart from a file that may not be opened, which raises the same code from
// the same place with EACCES as the cause.
const ErrorMatcher HeldByAnother =
  RestoreFailsWith(AllOf(FailsWith(FILE_ACCESS_DENIED), RaisedAt("Open"), Because(FailsWith(FILE_LOCK_FAILED))));

TEST_F(RestoreReplace, LeavesAFileThatAnotherProcessHoldsLocked)
{
  // LOCK_NB makes flock fail at once instead of waiting. flock and fcntl locks are separate on a
  // local Linux file system, so a restore has to look for both.
  const auto flocked = [](int kind) { return [kind](int file) { return flock(file, kind | LOCK_NB) == 0; }; };
  const std::pair<const char*, LockWay> ways[] = {
    {"a record lock for writing", RecordLock(F_WRLCK)},
    {"a record lock for reading", RecordLock(F_RDLCK)},
    {"an open file's lock for writing", RecordLock(F_WRLCK, F_OFD_SETLK)},
    {"an open file's lock for reading", RecordLock(F_RDLCK, F_OFD_SETLK)},
    {"flock for writing", flocked(LOCK_EX)},
    {"flock for reading", flocked(LOCK_SH)},
  };
  for (const auto& [way, lock] : ways)
  {
    SCOPED_TRACE(way);
    WriteFile(Item, "old");
    Holder holder(Item, lock);
    ASSERT_TRUE(holder.Locked);
    EXPECT_THAT(Restore(AsFile), HeldByAnother);
    EXPECT_EQ(Entries(), std::set<std::string>{"item"});
    EXPECT_EQ(PermissionsOf(Item), 0644);
    holder.Finish(", written later");
    EXPECT_EQ(ReadFile(Item), "old, written later") << "what the holder writes stays under the name";
  }
  EXPECT_THAT(Restore(AsFile), Succeeds()) << "once nobody holds it";
  EXPECT_EQ(ReadFile(Item), "secret");
}

TEST_F(RestoreReplace, LeavesAFileThatThisProcessHoldsLockedThroughAnotherDescriptor)
{
  // As the registry holds a key file while another thread writes it back.
  WriteFile(Item, "old");
  const Common::Descriptor held(open(Item.c_str(), O_RDWR | O_APPEND | O_CLOEXEC));
  // Locks one byte, not the whole file. As record locks of one process do not conflict, asking for
  // another F_SETLK lock would not find it.
  const struct flock firstByte = {F_WRLCK, SEEK_SET, 0, 1, 0};
  ASSERT_EQ(fcntl(held.Get(), F_SETLK, &firstByte), 0);
  EXPECT_THAT(Restore(AsFile), HeldByAnother);
  EXPECT_EQ(Entries(), std::set<std::string>{"item"});
  EXPECT_EQ(write(held.Get(), ", written later", 15), 15);
  EXPECT_EQ(ReadFile(Item), "old, written later") << "what the holder writes stays under the name";
}

TEST_F(RestoreReplace, LocksWhatTakesThePlaceOfTheFileInTheWay)
{
  const std::string other = Temp / "other";
  WriteFile(Item, "old");
  WriteFile(other, "theirs");
  Holder holder(other, F_WRLCK);
  ASSERT_TRUE(holder.Locked);
  Requester requester(AsFile);
  requester.Hook = [&](std::string_view call) {
    // The first read moves the locked file over the one that was in the way; later renames fail,
    // as the source is gone. The restore must notice before it puts its draft under the name.
    if (call == "Read")
      rename(other.c_str(), Item.c_str());
    return false;
  };
  EXPECT_THAT(Restore(requester), RestoreFailsWith(AllOf(FailsWith(FILE_RENAME_FAILED), RaisedAt("Rename"))));
  EXPECT_EQ(Entries(), std::set<std::string>{"item"});
  holder.Finish(", written later");
  EXPECT_EQ(ReadFile(Item), "theirs, written later");
}

TEST_F(RestoreReplace, ReadsTheLockOfAFileThatItMayNotWrite)
{
  // The holder, as the owner, opens the file while it may still be written.
  WriteFile(Item, "old");
  std::optional<Holder> holder(std::in_place, Item, F_WRLCK);
  ASSERT_TRUE(holder->Locked);
  chmod(Item.c_str(), 0444);
  // Root passes over permission bits, so the test gives the directory away and then changes user,
  // in that order, since afterwards it could not.
  if (geteuid() == 0 && (chown(Temp.Path().c_str(), Nobody, getegid()) != 0 || seteuid(Nobody) != 0))
    GTEST_SKIP() << "there is no other user";

  EXPECT_THAT(Restore(AsFile), HeldByAnother);
  EXPECT_EQ(ReadFile(Item), "old");
  holder.reset();
  EXPECT_THAT(Restore(AsFile), Succeeds());
  EXPECT_EQ(ReadFile(Item), "secret");

  // The item is now the file just restored, which belongs to the current user, so its mode can be
  // changed.
  chmod(Item.c_str(), 0);
  EXPECT_THAT(Restore(AsFile),
              RestoreFailsWith(AllOf(FailsWith(FILE_ACCESS_DENIED), RaisedAt("Open"), Because(EACCES))))
    << "a file whose lock cannot be seen is left";
  EXPECT_EQ(Entries(), std::set<std::string>{"item"});
}

TEST_F(RestoreReplace, ReplacesAProgramThatIsRunning)
{
  std::filesystem::copy_file("/bin/sleep", Item);
  chmod(Item.c_str(), 0755);
  const pid_t child = fork();
  if (child == 0)
  {
    execl(Item.c_str(), "item", "60", nullptr);
    _exit(127);
  }
  // fork can return before the child has called execl; until /proc shows the item as its program,
  // the file is not in use and the test would prove nothing. A running program cannot be opened
  // for writing, so it has to be replaced.
  ASSERT_TRUE(Eventually([&] {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error) == Item;
  }));
  EXPECT_THAT(Restore(AsFile), Succeeds());
  EXPECT_EQ(ReadFile(Item), "secret");
  kill(child, SIGKILL);
  WaitForChild(child);
}

/// The calls by which a replaced file gets its name for good.
const std::vector<int> CommitCalls = {SYS_fsync,  SYS_fdatasync, SYS_syncfs,   SYS_sync,
                                      SYS_rename, SYS_renameat,  SYS_renameat2};

auto Flush(const testing::Matcher<std::string>& file)
{
  return AllOf(Field(&Call::Number, SYS_fsync), Field(&Call::Target, file));
}

TEST_F(RestoreReplace, FlushesTheFolderAfterTheRenameBeforeItIsDone)
{
  const std::string folder = std::filesystem::canonical(Temp.Path());
  const auto drafts = testing::StartsWith(folder + "/.restore-");
  // Runs one restore over an old file under supervision. The answer gives the error for a call,
  // with 0 to let it pass.
  const auto calls = [&](const std::function<int(const Calls&)>& answer) {
    WriteFile(Item, "old");
    Common::Error error;
    const auto made = Supervise(
      CommitCalls, [&] { error = Restore(AsFile); }, answer);
    return std::pair(made, error);
  };

  // The first round fails nothing, and finds the steps.
  const auto [all, error] = calls(nullptr);
  if (!all)
    GTEST_SKIP() << NoSupervision;
  EXPECT_THAT(error, Succeeds());
  // The draft is flushed before the rename, so that a crash cannot leave the name on unwritten
  // data, and the folder after it, so that the rename itself lasts.
  EXPECT_THAT(*all, ElementsAre(Flush(drafts), Field(&Call::Number, SYS_renameat), Flush(folder)));
  EXPECT_EQ(ReadFile(Item), "secret");

  for (size_t step = 1; step <= all->size(); ++step)
  {
    SCOPED_TRACE(step);
    // Fails the call numbered by step: 1 is the flush of the draft, 2 the rename, 3 the flush of
    // the folder. At 3 the rename is done, so the file reads "secret" though the restore reports
    // failure.
    const auto [made, failed] = calls([step](const Calls& made) { return made.size() == step ? EIO : 0; });
    EXPECT_THAT(failed, RestoreFailsWith(Because(EIO))) << "the item is not done";
    EXPECT_EQ(Entries(), std::set<std::string>{"item"});
    EXPECT_EQ(ReadFile(Item), step < 3 ? "old" : "secret");
    EXPECT_EQ(made->size(), step) << "nothing follows a failure";
  }
}

TEST_F(RestoreReplace, FlushesANewFileWithItsOwnerAndModeAndThenItsFolderBeforeItIsDone)
{
  const std::string folder = std::filesystem::canonical(Temp.Path());
  const std::string item = folder + "/item";
  const std::vector<int> watched = {SYS_fchown, SYS_fchownat,  SYS_fchmod, SYS_fchmodat,
                                    SYS_fsync,  SYS_fdatasync, SYS_syncfs};
  const auto calls = [&](const std::function<int(const Calls&)>& answer) {
    Common::Error error;
    const auto made = Supervise(
      watched, [&] { error = Restore(AsFile); }, answer);
    return std::pair(made, error);
  };

  const auto [all, error] = calls(nullptr);
  if (!all)
    GTEST_SKIP() << NoSupervision;
  EXPECT_THAT(error, Succeeds());
  const auto on = [](int number, const std::string& target) {
    return AllOf(Field(&Call::Number, number), Field(&Call::Target, target));
  };
  // With nothing in the way the file is made under its own name, so there is no rename to wait
  // for. The owner precedes the mode because a change of owner can clear set-id bits.
  EXPECT_THAT(*all, ElementsAre(on(SYS_fchown, item), on(SYS_fchmod, item), Flush(item), Flush(folder)));
  EXPECT_EQ(PermissionsOf(Item), 0640);

  // Without a callback to ask, a refused owner or mode is let pass; a failed flush never is.
  for (size_t step = 3; step <= all->size(); ++step)
  {
    SCOPED_TRACE(step);
    // Each round must find no item, or it would replace one instead of making one.
    std::filesystem::remove(Item);
    const auto [made, failed] = calls([step](const Calls& made) { return made.size() == step ? EIO : 0; });
    EXPECT_THAT(failed, RestoreFailsWith(Because(EIO))) << "the item is not done";
    // Even when the folder's flush fails at step 4, the new file is taken away again.
    EXPECT_THAT(Entries(), testing::IsEmpty());
    EXPECT_EQ(made->size(), step) << "nothing follows a failure";
  }
}

TEST_F(RestoreReplace, FlushesAFolderThatItMayWriteButNotRead)
{
  // Root may read any folder; the restore must run as someone who may not.
  if (geteuid() != 0)
    GTEST_SKIP() << "there is no other user";
  const std::string folder = Temp / "drop box";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(chown(folder.c_str(), OtherUser, OtherUser), 0);
  chmod(Temp.Path().c_str(), 0755);
  EXPECT_TRUE(RunAs(OtherUser, [&] {
    WriteFile(folder + "/item", "old");
    // Mode 0300 allows entries to be made and renamed but not the folder to be opened for reading,
    // so fsync has no descriptor to work on and syncfs is expected instead.
    chmod(folder.c_str(), 0300);
    Requester requester(AsFile);
    Requester::Reader reader(requester);
    RestoreRequest request{{}, &reader, nullptr, 0, u"item"};
    const auto directory = DirAt(folder);
    Common::Error error;
    const auto made = Supervise(CommitCalls, [&] {
      directory->IOCTL(&request);
      error = directory->TakeError();
    });
    chmod(folder.c_str(), 0700);
    EXPECT_THAT(error, Succeeds());
    EXPECT_EQ(ReadFile(folder + "/item"), "secret");
    if (made)
    {
      EXPECT_THAT(*made, ElementsAre(Field(&Call::Number, SYS_fsync), Field(&Call::Number, SYS_renameat),
                                     Field(&Call::Number, SYS_syncfs)))
        << "its file system is flushed in its place";
    }
    return !error.Failed();
  }));
}

} // namespace
