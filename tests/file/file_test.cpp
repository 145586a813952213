/*
 * Exercises open files: reading, writing, seeking, errors, modes and locks. Locks of this kind
 * belong to a process, so a conflict cannot be seen from within one, and OtherProcess forks a
 * child to try for them. Other tests fork or use a sandbox where a limit or a full disk would harm
 * the test process. Several count the open descriptors before and after, to show that a failed
 * open leaves none behind.
 */
#include "on_disk.h"

#include <common/owned.h>

#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>

namespace
{

using namespace Testing;
using namespace std::literals;

using PosixFile = OnDisk;

/// A second process, which tries for a lock and holds it until the end of the scope.
class OtherProcess
{
public:
  // Returns once the child has reported whether it got the lock, so GotLock is final and the lock
  // is in place when a test goes on. A length of 0 reaches to the end of the file, however far it
  // grows.
  OtherProcess(const std::string& path, short type, off_t start = 0, off_t length = 0)
  {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    Line.Reset(ends[0]);
    const Common::Descriptor childEnd(ends[1]);
    if ((Child = fork()) == 0)
    {
      const struct flock range = {type, SEEK_SET, start, length, 0};
      GotLock = fcntl(open(path.c_str(), O_RDWR), F_SETLK, &range) == 0;
      // The child reports one byte and then blocks in read until the parent shuts its end down,
      // which holds the lock meanwhile. It leaves by _exit, so the destructors and exit handlers
      // copied from the parent do not run.
      _exit(write(childEnd.Get(), &GotLock, 1) == 1 && read(childEnd.Get(), &GotLock, 1) == 0 ? 0 : 1);
    }
    EXPECT_EQ(read(Line.Get(), &GotLock, 1), 1);
  }

  ~OtherProcess()
  {
    // Closing the descriptor would not be enough, as the child inherited a copy of this end. A
    // shutdown works on the socket itself, so the child sees the end of the stream and exits.
    shutdown(Line.Get(), SHUT_WR);
    EXPECT_EQ(WaitForChild(Child), 0);
  }

  bool GotLock = false;

private:
  Common::Descriptor Line;
  pid_t Child;
};

TEST_F(PosixFile, ReadsWritesSeeksAndTruncates)
{
  const auto file = Dir->Create(u"f", false, nullptr);
  Write(*file, "abcdef", 6);
  // From position 6, four back is 2. GetSize must not move the position, since the next read
  // starts at "c".
  EXPECT_EQ(file->Skip(-4), 2U);
  EXPECT_EQ(file->GetSize(), 6U);
  EXPECT_EQ(ReadUpTo(*file, 10), "cdef");
  EXPECT_EQ(ReadUpTo(*file, 10), "");
  file->Truncate(3);
  // One past the new end of 3 is 4, so byte 3 is never written and reads as zero.
  EXPECT_EQ(file->SeekEnd(1), 4U);
  Write(*file, "Z", 1);
  file->Flush();
  EXPECT_THAT(file->GetError(), Succeeds());
  EXPECT_EQ(ReadFile(Temp / "f"), "abc\0Z"sv);

  // Opening for output keeps the contents and starts at 0; just the first byte changes.
  Write(*Dir->OpenO(u"f", false), "X", 1);
  EXPECT_EQ(ReadFile(Temp / "f"), "Xbc\0Z"sv);
}

TEST_F(PosixFile, ReadGathersPiecesUntilTheEnd)
{
  ASSERT_EQ(mkfifo((Temp / "pipe").c_str(), 0600), 0);
  // One mebibyte is more than a pipe holds by default, so it arrives in several pieces. Asking for
  // one byte more makes the reader go on until the writer has closed.
  const std::string sent(1 << 20, 'x');
  const std::jthread writer([&] { WriteFile(Temp / "pipe", sent); });
  EXPECT_EQ(ReadUpTo(*Dir->OpenI(u"pipe", true), sent.size() + 1).size(), sent.size());
}

TEST_F(PosixFile, TheFirstFailureSticksButSeekingGoesOn)
{
  WriteFile(Temp / "f", "abc");
  const auto readOnly = Dir->OpenI(u"f", false);
  auto& file = dynamic_cast<rio_file&>(*readOnly);
  Write(file, "x", 1);

  // The EBADF that the write left in errno must not make SeekEnd forget the failure.
  EXPECT_EQ(file.GetSize(), 3U);
  EXPECT_EQ(ReadUpTo(file, 1), "");
  file.Truncate(0);
  EXPECT_THAT(file.GetError(), AllOf(FailsWith(FILE_WRITE_FAILED), RaisedAt("Write"), Because(EBADF)));

  // A seek is carried out in spite of the stored failure, and its own failure then replaces that
  // one.
  EXPECT_EQ(file.Skip(-5), 0U);
  EXPECT_THAT(file.TakeError(), AllOf(FailsWith(FILE_SEEK_FAILED), RaisedAt("Seek"), Because(EINVAL)));
  file.Truncate(0);
  EXPECT_THAT(file.TakeError(), AllOf(FailsWith(FILE_WRITE_FAILED), RaisedAt("Truncate")));

  const auto directory = Dir->OpenI(u".", true);
  EXPECT_EQ(ReadUpTo(*directory, 1), "");
  EXPECT_THAT(directory->GetError(), AllOf(FailsWith(FILE_READ_FAILED), Because(EISDIR)));
}

TEST_F(PosixFile, AFullDiskMakesAWriteShort)
{
  RUN_IN_SANDBOX();
  const auto file = DirAt(MountTmpfs("size=64k"))->Create(u"f", false, nullptr);
  const std::string data(100'000, 'x');
  uint64_t done = 0;
  file->Write(data.data(), data.size(), done);
  // A write that fits in part is no failure: 65,536 of the 100,000 bytes are stored and counted.
  // The next one finds no room at all and fails.
  EXPECT_EQ(done, 65'536U);
  EXPECT_THAT(file->GetError(), Succeeds());

  Write(*file, data.data(), data.size());
  EXPECT_THAT(file->GetError(), AllOf(FailsWith(FILE_DISK_FULL), RaisedAt("Write", 41)));
}

TEST_F(PosixFile, TheLimitOnFileSizesDoesNotKillTheProcess)
{
  const auto file = Dir->Create(u"f", false, nullptr);
  // The limit is set in a child because it holds for a whole process, and a lowered hard limit
  // cannot be raised again without privilege. The exit status carries the result: 4 bytes written,
  // 100 for an error, or a signal if SIGXFSZ got through.
  const pid_t child = fork();
  if (child == 0)
  {
    const rlimit limit{4, 4};
    setrlimit(RLIMIT_FSIZE, &limit);
    uint64_t done = 0;
    file->Write("0123456789", 10, done);
    _exit(file->Bad() ? 100 : static_cast<int>(done));
  }
  EXPECT_EQ(WaitForChild(child), 4);
}

TEST_F(PosixFile, CreateSetsTheModeAndEmptiesWhatIsThere)
{
  const AccessRights rights{0, 0600};
  Dir->Create(u"default", false, nullptr);
  Dir->Create(u"private", false, &rights);
  EXPECT_EQ(Lstat(Temp / "default").st_mode, S_IFREG | 0644);
  EXPECT_EQ(Lstat(Temp / "private").st_mode, S_IFREG | 0600);

  for (const bool nolock : {false, true})
  {
    WriteFile(Temp / "f", "old");
    EXPECT_TRUE(static_cast<o_dir&>(*Dir).Create(u"f", nolock, nullptr));
    EXPECT_EQ(ReadFile(Temp / "f"), "");
  }
}

TEST_F(PosixFile, AFailedOpenSaysWhyAndLeavesNothingOpen)
{
  const size_t descriptors = CountOpenDescriptors();
  EXPECT_FALSE(Dir->OpenIO(u"missing", false));
  EXPECT_THAT(Dir->GetError(),
              AllOf(FailsWith(FILE_NOT_FOUND), RaisedAt("Open"), HasParam("path", Temp / "missing"), Because(ENOENT)));
  EXPECT_FALSE(Dir->Create(u"missing/f", false, nullptr));
  EXPECT_THAT(Dir->GetError(), FailsWith(FILE_NOT_FOUND));
  // The folder itself cannot be opened for writing. The creation error wraps the open error, which
  // in turn wraps EISDIR.
  EXPECT_FALSE(Dir->Create(u".", false, nullptr));
  EXPECT_THAT(Dir->GetError(), AllOf(FailsWith(FILE_CREATE_FAILED), RaisedAt("Create"),
                                     Because(AllOf(FailsWith(FILE_OPEN_FAILED), Because(EISDIR)))));

  // A pipe can be opened and locked, but not truncated.
  ASSERT_EQ(mkfifo((Temp / "pipe").c_str(), 0600), 0);
  EXPECT_FALSE(Dir->Create(u"pipe", false, nullptr));
  EXPECT_THAT(Dir->GetError(), Because(AllOf(FailsWith(FILE_OPEN_FAILED), Because(RaisedAt("Truncate")))));

  EXPECT_TRUE(Dir->Create(u"f", false, nullptr));
  EXPECT_THAT(Dir->GetError(), Succeeds());
  // The file created last was a temporary and is closed again, so the count must match exactly.
  EXPECT_EQ(CountOpenDescriptors(), descriptors);
}

TEST_F(PosixFile, IsNotInheritedByPrograms)
{
  const auto file = Dir->Create(u"secret", false, nullptr);
  // The listing includes the descriptor that ls itself has on the /proc folder. Looking for it
  // proves that the listing worked, so the absence of "secret" means something.
  EXPECT_THAT(Testing::Run({"ls", "-l", "/proc/self/fd/"}).Output,
              AllOf(testing::HasSubstr("/proc"), testing::Not(testing::HasSubstr("secret"))));
}

TEST_F(PosixFile, OpeningLocksTheWholeFileAgainstOtherProcesses)
{
  const std::string path = Temp / "f";
  WriteFile(path, "abc");
  {
    const auto reading = Dir->OpenI(u"f", false);
    EXPECT_TRUE(OtherProcess(path, F_RDLCK).GotLock);
    // Byte 1000 lies far beyond the three bytes of the file, yet it is locked too, so the lock
    // taken on opening has no upper end.
    EXPECT_FALSE(OtherProcess(path, F_WRLCK, 1000, 1).GotLock);
  }
  {
    const auto writing = Dir->OpenO(u"f", false);
    // Unlocking the full range must not give up the lock that came with opening, as the other
    // process is still refused.
    writing->Unlock(0, 0);
    EXPECT_THAT(writing->GetError(), Succeeds());
    EXPECT_FALSE(OtherProcess(path, F_RDLCK).GotLock);
  }
  const auto unlocked = Dir->OpenIO(u"f", true);
  EXPECT_TRUE(OtherProcess(path, F_WRLCK).GotLock);
}

TEST_F(PosixFile, AFileThatAnotherProcessHasLockedKeepsItsContents)
{
  WriteFile(Temp / "f", "abc");
  const OtherProcess reader(Temp / "f", F_RDLCK);
  const size_t descriptors = CountOpenDescriptors();

  EXPECT_TRUE(Dir->OpenI(u"f", false));
  // The lock must come before the truncation. In the reverse order the call would still fail, but
  // the contents would be gone.
  EXPECT_FALSE(Dir->Create(u"f", false, nullptr));
  EXPECT_THAT(Dir->GetError(), AllOf(FailsWith(FILE_ACCESS_DENIED), RaisedAt("Open"),
                                     Because(AllOf(FailsWith(FILE_LOCK_FAILED), RaisedAt("DoLockFileHandle")))));
  EXPECT_EQ(ReadFile(Temp / "f"), "abc");
  EXPECT_EQ(CountOpenDescriptors(), descriptors);
}

TEST_F(PosixFile, RangeLocksCoverTheirBytesAlone)
{
  const std::string path = Temp / "f";
  const auto file = Dir->Create(u"f", true, nullptr);
  // Bytes 10 to 14 are now exclusive and those from 20 on are shared. Nothing in this test may
  // open and close "f" in this process, since closing any descriptor of a file drops all POSIX
  // locks that the process has on it.
  file->LockExclusive(10, 5, false);
  file->LockShared(20, 0, false);
  EXPECT_TRUE(OtherProcess(path, F_WRLCK, 0, 10).GotLock);
  EXPECT_FALSE(OtherProcess(path, F_RDLCK, 14, 1).GotLock);
  // This reaches from 15 into the shared range and succeeds, since read locks do not exclude one
  // another. A write lock at 1000 is refused.
  EXPECT_TRUE(OtherProcess(path, F_RDLCK, 15, 0).GotLock);
  EXPECT_FALSE(OtherProcess(path, F_WRLCK, 1000, 1).GotLock);
  file->Unlock(10, 5);
  EXPECT_TRUE(OtherProcess(path, F_WRLCK, 0, 20).GotLock);
}

TEST_F(PosixFile, ARangeLockFailsOrWaitsForItsHolder)
{
  const auto file = Dir->Create(u"f", true, nullptr);
  // The optional lets the test end the holder, and so release its lock, in the middle of the
  // scope.
  std::optional<OtherProcess> holder(std::in_place, Temp / "f", F_WRLCK, 0, 1);
  file->LockShared(0, 1, false);
  EXPECT_THAT(file->TakeError(), AllOf(FailsWith(FILE_LOCK_FAILED), Because(EAGAIN)));

  std::jthread waiter([&] { file->LockExclusive(0, 1, true); });
  // In /proc/locks an arrow marks a lock that is waited for. Seeing one with this process id
  // before the holder ends proves that the thread really was blocked.
  const auto waiting = testing::ContainsRegex("-> POSIX +ADVISORY +WRITE +" + std::to_string(getpid()));
  EXPECT_TRUE(Eventually([&] { return testing::Value(ReadFile("/proc/locks"), waiting); }));
  holder.reset();
  waiter.join();
  EXPECT_THAT(file->GetError(), Succeeds());
  EXPECT_FALSE(OtherProcess(Temp / "f", F_RDLCK).GotLock);
}

} // namespace
