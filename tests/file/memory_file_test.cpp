/*
 * Exercises a file kept in memory through its reads, writes, seeks and truncations, and compares
 * the whole buffer after the changes. A single position serves reading and writing, and it may lie
 * beyond the end. The first failure stays pending and turns later reads and writes into no-ops
 * until it is taken, which is why the tests use TakeError between cases.
 */
#include "on_disk.h"

#include <common/bytes.h>
#include <file/memory_file.h>

namespace
{

using namespace Testing;
using namespace std::literals;

constexpr uint64_t GiB = 1 << 30;

class MemoryFile : public testing::Test
{
protected:
  // Looks straight into the file's buffer, so a view must not be kept across a write or
  // truncation.
  std::string_view Contents() { return Common::AsText({File->GetData(), File->GetSize()}); }

  const std::unique_ptr<Common::MemoryFile> File = Common::CreateMemoryFile();
};

TEST_F(MemoryFile, WritesOverwriteExtendAndFillGapsWithZeros)
{
  EXPECT_EQ(File->GetData(), nullptr);
  // Going past the end does not lengthen the file, nor does writing nothing there. The four bytes
  // after that fill 2 to 5, and 0 and 1 become zeros.
  File->Seek(2);
  Write(*File, "", 0);
  EXPECT_EQ(File->GetSize(), 0U);
  Write(*File, "abcd", 4);
  // Moves from 6 back to 3, where the "X" replaces the "b".
  EXPECT_EQ(File->Skip(-3), 3U);
  Write(*File, "X", 1);
  EXPECT_EQ(Contents(), "\0\0aXcd"sv);
  EXPECT_EQ(File->SeekEnd(-1), 5U);
  Write(*File, "YZ", 2);
  EXPECT_EQ(Contents(), "\0\0aXcYZ"sv);

  // Growing again must show zeros, not the bytes that were cut off. The position stays at 7,
  // beyond the new end.
  File->Truncate(3);
  File->Truncate(5);
  EXPECT_EQ(Contents(), "\0\0a\0\0"sv);
  EXPECT_EQ(File->Skip(0), 7U);
  EXPECT_THAT(File->GetError(), Succeeds());
}

TEST_F(MemoryFile, ReadsOnlyWhatIsThere)
{
  Write(*File, "abcdef", 6);
  File->SeekEnd(-4);
  EXPECT_EQ(ReadUpTo(*File, 3), "cde");
  EXPECT_EQ(ReadUpTo(*File, 3), "f");
  // One place after the end, and one before the start, as 6 - 7 is -1. Neither gives any bytes or
  // a failure.
  for (const int offset : {1, -7})
  {
    File->SeekEnd(offset);
    EXPECT_EQ(ReadUpTo(*File, 3), "");
  }
  EXPECT_THAT(File->GetError(), Succeeds());
}

TEST_F(MemoryFile, TheFirstFailureSticksUntilItIsTaken)
{
  Write(*File, "abc", 3);
  File->Rewind();
  char buffer[4];
  // Asks for 4 bytes where 3 exist, which Read, unlike ReadUpTo, treats as a failure.
  Read(*File, buffer, 4);

  ioctl_request request{};
  // The position can still be set while a failure is pending. The reads and writes that follow do
  // not move it, so the last read finds "b".
  EXPECT_EQ(File->Seek(1), 1U);
  EXPECT_EQ(ReadUpTo(*File, 1), "");
  Write(*File, "x", 1);
  File->Truncate(0);
  File->LockShared(0, 1, false);
  File->IOCTL(&request);
  EXPECT_EQ(Contents(), "abc");
  EXPECT_THAT(File->TakeError(), AllOf(FailsWith(FILE_UNEXPECTED_END), RaisedAt("Read", 27)));
  EXPECT_EQ(ReadUpTo(*File, 1), "b");
}

TEST_F(MemoryFile, HasNoLocks)
{
  File->LockShared(0, 1, false);
  EXPECT_THAT(File->TakeError(), AllOf(FailsWith(FILE_NOT_SUPPORTED), RaisedAt("LockShared", 94)));
  File->LockExclusive(0, 1, false);
  EXPECT_THAT(File->TakeError(), RaisedAt("LockExclusive", 105));
  File->Unlock(0, 1);
  EXPECT_THAT(File->TakeError(), RaisedAt("Unlock", 79));
}

TEST_F(MemoryFile, EndsAtOneGibibyte)
{
  File->Truncate(GiB + 1);
  EXPECT_THAT(File->TakeError(), AllOf(FailsWith(FILE_WRITE_FAILED), RaisedAt("Truncate", 110)));
  // The position may be at the limit, but no byte fits there. Neither attempt may have grown the
  // file.
  File->Seek(GiB);
  Write(*File, "x", 1);
  EXPECT_THAT(File->TakeError(), AllOf(FailsWith(FILE_DISK_FULL), RaisedAt("Write", 41)));
  EXPECT_EQ(File->GetSize(), 0U);

#ifndef __SANITIZE_THREAD__ // Which would need several times the memory.
  // Leaves room for two of the five bytes. The write stores those and reports the count, without a
  // failure.
  File->Seek(GiB - 2);
  uint64_t done = 0;
  File->Write("abcde", 5, done);
  EXPECT_EQ(done, 2U);
  // Exactly the limit is allowed, and here it is already the size.
  File->Truncate(GiB);
  EXPECT_EQ(Contents().substr(GiB - 3), "\0ab"sv);
  EXPECT_THAT(File->GetError(), Succeeds());
#endif
}

} // namespace
