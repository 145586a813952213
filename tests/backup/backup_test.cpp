#include "fixture.h"

#include <support/process.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>

namespace
{

/// Runs before each listing of attributes, by name or through a descriptor, and may give an errno value to fail it
/// with.
std::function<int(size_t room)> BeforeListing;

} // namespace

// NOLINTBEGIN(bugprone-reserved-identifier): the linker chooses these names.
extern "C" ssize_t __real_llistxattr(const char* path, char* list, size_t room);

extern "C" ssize_t __real_flistxattr(int descriptor, char* list, size_t room);

extern "C" ssize_t __wrap_llistxattr(const char* path, char* list, size_t room)
{
  errno = BeforeListing ? BeforeListing(room) : 0;
  return errno != 0 ? -1 : __real_llistxattr(path, list, room);
}

extern "C" ssize_t __wrap_flistxattr(int descriptor, char* list, size_t room)
{
  errno = BeforeListing ? BeforeListing(room) : 0;
  return errno != 0 ? -1 : __real_flistxattr(descriptor, list, room);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace
{

using namespace Testing;
using testing::AllOf;
using testing::Contains;
using testing::ElementsAre;

class Backup : public ItemTest
{
protected:
  ~Backup() override { BeforeListing = nullptr; }

  /// Without the inode flags, which differ between file systems.
  Stream ChunksOf(const char16_t* name, uint32_t flags = 0)
  {
    Requester requester;
    EXPECT_THAT(BackUp(requester, name, flags), Succeeds());
    std::erase_if(requester.Chunks, [](const Chunk& chunk) { return chunk.Kind == 8; });
    return requester.Chunks;
  }

  /// Returns all flags that the entry has then, or 0 where it can have none.
  static uint32_t AddNoDumpFlag(const std::string& path)
  {
    const Common::Descriptor file(open(path.c_str(), O_RDONLY));
    uint32_t flags = 0;
    ioctl(file.Get(), FS_IOC_GETFLAGS, &flags);
    flags |= FS_NODUMP_FL;
    return ioctl(file.Get(), FS_IOC_SETFLAGS, &flags) == 0 ? flags : 0;
  }

  const Chunk NoAttributes{1, Hex("00000000")};
  const Chunk Times{5, Hex("dc05000000000000 0000000000000000")};
  const Chunk NoXattrs{7, {}};
  static constexpr timespec Time{1, 500'999'999};
};

TEST_F(Backup, WritesTheChunksOfAFileThatTheFlagsAskFor)
{
  REQUIRE_XATTRS();
  WriteFile(Item, "hello");
  SetXattr(Item, "user.a", "xyz");
  SetTime(Item, Time);
  const Chunk data{4, Hex("'hello'")};
  const Chunk type{6, Join(Common::Pack(20, 0, geteuid(), getegid()), "a4810000")};
  const Chunk xattrs{7, Hex("0700 0300000000000000 'user.a' 00 'xyz'")};

  EXPECT_THAT(ChunksOf(u"item"), ElementsAre(NoAttributes, data, Times, type, xattrs));
  EXPECT_THAT(ChunksOf(u"item", 0x4), ElementsAre(NoAttributes, Times, type, xattrs));
  EXPECT_THAT(ChunksOf(u"item", 0x8), ElementsAre(data, xattrs));
  EXPECT_THAT(ChunksOf(u"item", 0xC), ElementsAre(xattrs));
}

TEST_F(Backup, WritesEachKindOfEntry)
{
  WriteFile(Temp / "empty", "");
  SetTime(Temp / "empty", {});
  mkdir((Temp / "dir").c_str(), 0750);
  mkfifo((Temp / "fifo").c_str(), 0640);
  SetTime(Temp / "fifo", Time);
  std::filesystem::create_symlink("dir", Temp / "link");
  SetXattr(Temp / "dir", "user.a", "");
  SetTime(Temp / "link", Time);
  const Chunk dirXattrs{7, Hex(KeepsXattrs() ? "0700 0000000000000000 'user.a' 00" : "")};

  EXPECT_THAT(ChunksOf(u"empty"), ElementsAre(NoAttributes, Chunk{4, {}}, TypeChunk(0, 0100644), NoXattrs));
  EXPECT_THAT(ChunksOf(u"dir"), ElementsAre(Chunk{1, Hex("10000000")}, TypeChunk(128, 040750), dirXattrs));
  EXPECT_THAT(ChunksOf(u"fifo"), ElementsAre(NoAttributes, Times, TypeChunk(3, 010640), NoXattrs));
  EXPECT_THAT(ChunksOf(u"link"),
              ElementsAre(NoAttributes, Times, TypeChunk(5, 0120777, "0300 6400 6900 7200 0000"), NoXattrs));
  if (mknod(Item.c_str(), S_IFBLK | 0600, makedev(259, 70000)) != 0)
    GTEST_SKIP() << "device nodes need root";
  EXPECT_THAT(ChunksOf(u"item"), Contains(TypeChunk(2, 060600, "03010000 70110100")));
}

TEST_F(Backup, WritesTheInodeFlagsOfAFileWithOrWithoutItsData)
{
  WriteFile(Item, "");
  const uint32_t flags = AddNoDumpFlag(Item);
  if (flags == 0)
    GTEST_SKIP() << "the temporary directory has no inode flags";
  for (const uint32_t options : {0x0, 0x4})
  {
    Requester requester;
    EXPECT_THAT(BackUp(requester, u"item", options), Succeeds());
    EXPECT_EQ(requester.Chunks.back(), (Chunk{8, Join(Common::Pack(flags), "")}));
  }
}

TEST_F(Backup, NeverReadsThroughALinkPutUnderTheNameMeanwhile)
{
  const std::string other = Temp / "other";
  const std::string secret = Temp / "secret";
  WriteFile(Item, "plain");
  WriteFile(secret, "secret");
  const uint32_t flags = AddNoDumpFlag(secret);
  std::filesystem::create_symlink("secret", other);
  std::atomic<bool> stop = false;
  std::thread swapper([&] {
    while (!stop)
      renameat2(AT_FDCWD, Item.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
  });

  // Between the look at the entry and its opening, a link would be found within a few thousand backups.
  const Chunk secrets[] = {{4, Hex("'secret'")}, {8, Join(Common::Pack(flags), "")}};
  size_t found = 0;
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
       std::chrono::steady_clock::now() < end && found == 0;)
  {
    for (const uint32_t options : {0x0, 0x4})
    {
      Requester requester;
      static_cast<void>(BackUp(requester, u"item", options));
      found += std::ranges::count_if(requester.Chunks, [&](const Chunk& chunk) {
        return std::ranges::find(secrets, chunk) != std::end(secrets) && (chunk.Kind != 8 || flags != 0);
      });
    }
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(found, 0);
}

TEST_F(Backup, WaitsForTheHolderOfALeaseToGiveItUp)
{
  WriteFile(Item, "plain");
  const Common::Descriptor leased(open(Item.c_str(), O_RDONLY | O_CLOEXEC));
  // The holder hears of the break by a signal, which would end the test.
  const auto previous = std::signal(SIGIO, SIG_IGN);
  if (fcntl(leased.Get(), F_SETLEASE, F_WRLCK) != 0)
  {
    std::signal(SIGIO, previous);
    GTEST_SKIP() << "no lease can be taken here";
  }
  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fcntl(leased.Get(), F_SETLEASE, F_UNLCK);
  });
  Requester requester;
  EXPECT_THAT(BackUp(requester, u"item", 0), Succeeds());
  holder.join();
  std::signal(SIGIO, previous);
  EXPECT_THAT(requester.Chunks, Contains(Chunk{4, Hex("'plain'")}));
}

TEST_F(Backup, ReadsTheAttributesOfTheFileWhoseDataItRead)
{
  REQUIRE_XATTRS();
  const std::string other = Temp / "other";
  WriteFile(Item, "plain");
  WriteFile(other, "other");
  SetXattr(Item, "user.a", "mine");
  SetXattr(other, "user.a", "else");
  Requester requester;
  requester.Hook = [&](std::string_view call) {
    if (call == "Allocate")
      rename(other.c_str(), Item.c_str());
    return false;
  };
  EXPECT_THAT(BackUp(requester, u"item", 0), Succeeds());
  EXPECT_THAT(requester.Chunks, Contains(Chunk{4, Hex("'plain'")}));
  EXPECT_THAT(requester.Chunks, Contains(Chunk{7, Hex("0700 0400000000000000 'user.a' 00 'mine'")}));
}

TEST_F(Backup, AsksTheDirectoryItselfForItsFlags)
{
  WriteFile(Temp / std::filesystem::path(Temp.Path()).filename().string(), "a child of the same name");
  const uint32_t flags = AddNoDumpFlag(Temp.Path());
  if (flags == 0)
    GTEST_SKIP() << "the temporary directory has no inode flags";

  Requester requester;
  EXPECT_THAT(BackUp(requester, nullptr), Succeeds());
  EXPECT_THAT(requester.Chunks, ElementsAre(Chunk{1, Hex("10000000")}, TypeChunk(128, 040700), NoXattrs,
                                            Chunk{8, Join(Common::Pack(flags), "")}));
}

TEST_F(Backup, StopsAtAFailureOrCancellationOfAnyCall)
{
  WriteFile(Item, std::string(40000, 'x'));
  SetXattr(Item, "user.a", "xyz");
  AddNoDumpFlag(Item);
  const size_t descriptors = CountOpenDescriptors();

  for (size_t n = 0;; ++n)
  {
    std::string failed;
    Requester requester;
    requester.Hook = FailCall(n, failed);
    const Common::Error error = BackUp(requester);
    SCOPED_TRACE(std::to_string(n) + ' ' + failed);
    EXPECT_EQ(CountOpenDescriptors(), descriptors);
    if (failed.empty())
    {
      EXPECT_THAT(error, Succeeds());
      EXPECT_THAT(requester.Reported, ElementsAre(16384, 32768, 40000));
      break;
    }

    const ErrorMatcher cause = FailsWith(failed == "IsCancelled" ? FILE_CANCELLED : INJECTED);
    const int lastKind = requester.Chunks.empty() ? 0 : requester.Chunks.back().Kind;
    if (lastKind >= (failed == "NewChunk" ? 6 : 7))
      EXPECT_THAT(error, cause);
    else
      EXPECT_THAT(error, AllOf(FailsWith(FILE_BACKUP_ITEM_FAILED), HasParam("path", Temp / ""),
                               HasParam("name", "item"), Because(cause)));
  }
}

TEST_F(Backup, FailsWithoutAnEntryOrAWriter)
{
  const the_identifier missing(u"missing", "missing", 8);
  BackupRequest request;
  Directory->IOCTL(&request);
  EXPECT_THAT(Directory->GetError(), AllOf(FailsWith(FILE_BACKUP_ITEM_FAILED), Because(FailsWith(FILE_WRITE_FAILED))));
  request.Item = &missing;
  Directory->IOCTL(&request);
  EXPECT_THAT(Directory->GetError(), FailsWith(FILE_NOT_FOUND));

  struct : ChunkWriter
  {
    std::unique_ptr<ChunkSink> NewChunk(uint8_t) override { return nullptr; }
  } silent;
  request = {{}, &silent};
  Directory->IOCTL(&request);
  EXPECT_THAT(Directory->GetError(), Because(FailsWith(FILE_WRITE_FAILED)));
}

TEST_F(Backup, TakesOnlyMissingSupportForAnEmptyListOfAttributes)
{
  WriteFile(Item, "");
  BeforeListing = [](size_t) { return EOPNOTSUPP; };
  EXPECT_THAT(ChunksOf(u"item", 0xC), ElementsAre(NoXattrs));

  BeforeListing = [](size_t) { return EIO; };
  Requester requester;
  EXPECT_THAT(BackUp(requester), AllOf(FailsWith(FILE_READ_FAILED), HasParam("path", Item), Because(EIO)));
}

TEST_F(Backup, KeepsUpWithAttributesThatChange)
{
  REQUIRE_XATTRS();
  WriteFile(Item, "");
  SetXattr(Item, "user.a", "");
  BeforeListing = [&](size_t room) {
    if (room != 0 && removexattr(Item.c_str(), "user.a") == 0)
      SetXattr(Item, "user.longer", "");
    return 0;
  };
  EXPECT_THAT(ChunksOf(u"item", 0xC), ElementsAre(Chunk{7, Hex("0c00 0000000000000000 'user.longer' 00")}));
  removexattr(Item.c_str(), "user.longer");
  BeforeListing = nullptr;

  const struct
  {
    const char *Before, *After, *Record;
  } cases[] = {
    {"x", "grown", "0700 0500000000000000 'user.a' 00 'grown'"},
    {"", "grown", "0700 0500000000000000 'user.a' 00 'grown'"},
    {"shrunk", "x", "0700 0100000000000000 'user.a' 00 'x'"},
    {"removed", nullptr, ""},
  };
  for (const auto& c : cases)
  {
    SetXattr(Item, "user.a", c.Before);
    Requester requester;
    requester.Hook = [&](std::string_view call) {
      if (call == "Allocate")
        c.After ? SetXattr(Item, "user.a", c.After) : removexattr(Item.c_str(), "user.a");
      return false;
    };
    EXPECT_THAT(BackUp(requester, u"item", 0xC), Succeeds()) << c.Before;
    EXPECT_THAT(requester.Chunks, Contains(Chunk{7, Hex(c.Record)})) << c.Before;
  }
}

} // namespace
