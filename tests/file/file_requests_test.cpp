/*
 * Sends request records to files and directories through IOCTL and checks both the answer in the
 * record and the effect on the disk. The fixture creates one file and opens it without a lock, and
 * Send returns the error of a single request. Requests that need a special file system run in a
 * sandbox with a mount of their own.
 */
#include "on_disk.h"

#include <file/helpers.h>
#include <file/requests.h>

#include <linux/fs.h>
#include <sys/ioctl.h>

namespace
{

using namespace Testing;
using testing::FieldsAre;

class FileRequests : public OnDisk
{
protected:
  // The rvalue reference lets a test pass a temporary of a derived request without slicing it.
  // Taking the error clears it, so one refused request does not spoil the next.
  Common::Error Send(ioctl_request&& request)
  {
    File->IOCTL(&request);
    return File->TakeError();
  }

  // The base class is constructed first, so Dir is ready when this initializer runs.
  const std::unique_ptr<rio_file> File = Dir->Create(u"f", true, nullptr);
};

TEST_F(FileRequests, AppendModeSendsWritesToTheEnd)
{
  Write(*File, "abc", 3);
  EXPECT_THAT(Send(AppendModeRequest()), Succeeds());
  // The position is back at 0, so without append mode the "d" would overwrite the "a" and give
  // "dbc".
  File->Rewind();
  Write(*File, "d", 1);
  EXPECT_EQ(ReadFile(Temp / "f"), "abcd");
}

TEST_F(FileRequests, TimesAreSetAlsoBefore1970)
{
  // -1250 ms lies between two seconds and is rounded down: second -2 plus 750,000,000 ns. Plain
  // division towards zero would give second -1 and a negative rest.
  EXPECT_THAT(Send(SetFileTimesRequest{{}, -1250, 99, 1500}), Succeeds());
  EXPECT_THAT(Lstat(Temp / "f").st_mtim, FieldsAre(-2, 750'000'000));
  EXPECT_THAT(Lstat(Temp / "f").st_atim, FieldsAre(1, 500'000'000));
}

TEST_F(FileRequests, AHoleReadsAsZerosAndKeepsTheSize)
{
  Write(*File, "abcdef", 6);
  // The range of 100 bytes from offset 2 runs far past the end. Bytes 2 to 5 become zero and the
  // size stays 6.
  EXPECT_THAT(Send(PunchHoleRequest{{}, 2, 100}), Succeeds());
  EXPECT_EQ(ReadFile(Temp / "f"), std::string("ab\0\0\0\0", 6));
  EXPECT_THAT(Send(PunchHoleRequest{{}, 0, 0}),
              AllOf(FailsWith(FILE_WRITE_FAILED), RaisedAt("IOCTL"), Because(EINVAL)));
}

TEST_F(FileRequests, ARawRequestReportsInItsRecordAlone)
{
  Write(*File, "abc", 3);
  File->Seek(1);
  int unread = 0;
  // One byte of three has been passed, so two are unread. The 77s show what gets written: the
  // result always, the error number only on failure.
  DeviceControlRequest request{{}, FIONREAD, reinterpret_cast<uintptr_t>(&unread), 77, 77};
  File->IOCTL(&request);
  EXPECT_EQ(std::tuple(unread, request.Result, request.ErrorNumber), std::tuple(2, 0, 77));

  request.Number = TIOCGWINSZ;
  File->IOCTL(&request);
  EXPECT_EQ(std::tuple(request.Result, request.ErrorNumber), std::tuple(-1, ENOTTY));
  EXPECT_THAT(File->GetError(), Succeeds());
}

TEST_F(FileRequests, InodeFlagsAreSetAndReadBack)
{
  uint32_t flags = 0;
  EXPECT_THAT(GetUnixFlags(*Dir, u"missing", flags), FailsWith(FILE_NOT_FOUND));
  EXPECT_FALSE(Dir->Bad());
  if (GetUnixFlags(*Dir, u"f", flags).Failed())
    GTEST_SKIP() << "The file system of " << Temp.Path() << " has no inode flags";

  // Flipping the bit makes the wanted value differ from the present one, so a request that did
  // nothing could not pass.
  const uint32_t wanted = flags ^ FS_NODUMP_FL;
  EXPECT_THAT(Send(SetUnixFlagsRequest{{}, wanted}), Succeeds());
  EXPECT_THAT(GetUnixFlags(*Dir, u"f", flags), Succeeds());
  EXPECT_EQ(flags, wanted);
}

TEST_F(FileRequests, OthersAreNotSupported)
{
  // The low 32 bits equal a supported code, so a comparison that dropped the upper half would
  // wrongly accept this request.
  EXPECT_THAT(Send({AppendModeRequest::CODE | uint64_t{1} << 32}),
              AllOf(FailsWith(FILE_NOT_SUPPORTED), RaisedAt("IOCTL", 28)));

  uint32_t value = 7;
  EXPECT_THAT(SetItemValueOnFile(*File, 1), FailsWith(FILE_NOT_SUPPORTED));
  EXPECT_THAT(SetItemValueByName(*Dir, u"f", 1), FailsWith(FILE_NOT_SUPPORTED));
  EXPECT_THAT(GetItemValueByName(*Dir, u"f", value), FailsWith(FILE_NOT_SUPPORTED));
  // The value was 7 before the call, so a failed read sets it to 0 instead of leaving it alone.
  EXPECT_EQ(value, 0U);
  EXPECT_FALSE(File->Bad() || Dir->Bad());
}

TEST_F(FileRequests, SectorsAreRefusedWhereThereIsNoDevice)
{
  RUN_IN_SANDBOX();
  const auto file = DirAt(MountTmpfs(""))->Create(u"f", true, nullptr);
  SectorRequest request;
  file->IOCTL(&request);
  // Without the privilege, the kernel does not even look.
  EXPECT_THAT(file->GetError(), testing::AnyOf(FailsWith(FILE_NOT_SUPPORTED), FailsWith(FILE_ACCESS_DENIED)));
  EXPECT_EQ(request.SectorCount, 0U);
}

TEST_F(FileRequests, SectorsAreFoundBeyondTwoTebibytes)
{
  RUN_IN_SANDBOX();
  // A sparse image, whose file "far" has its second block at 2.6 TiB.
  const char* script = R"(cd "$0" && truncate -s 3T image &&
    mke2fs -q -t ext4 -b 4096 -T largefile4 -O ^has_journal,^extent,^64bit,^resize_inode,sparse_super2 image &&
    printf 'write /dev/null far\nbmap far 1 700000000\nsif far size 8192\n' | debugfs -w image &&
    mkdir /var/run/disk && mount -o loop,ro image /var/run/disk)";
  if (const Outcome made = Testing::Run({"sh", "-c", script, Temp.Path()}); made.Status != 0)
    GTEST_SKIP() << "No large disk image can be mounted: " << made.Errors;

  const auto file = DirAt("/var/run/disk")->OpenI(u"far", true);
  const auto sectorsAt = [&](uint64_t position) {
    // The flag starts as 1 so that the expected 0 shows it was written.
    SectorRequest request{{}, 0, 0, 1};
    file->Seek(position);
    file->IOCTL(&request);
    return std::tuple(request.FirstSector, request.SectorCount, request.Flag);
  };
  // Block 1 lies at disk block 700,000,000, which is sector 5,600,000,000 at eight sectors a block
  // and does not fit in 32 bits. The position is 7 bytes into the fourth sector, so the answer
  // starts at 5,600,000,003 with 5 sectors left in the block.
  EXPECT_THAT(sectorsAt(4096 + 3 * 512 + 7), FieldsAre(5'600'000'003, 5, 0));
  // Block 0 was never mapped, so it is a hole. From its second sector, 7 remain.
  EXPECT_THAT(sectorsAt(512), FieldsAre(SectorRequest::HOLE, 7, 0));
  EXPECT_THAT(file->GetError(), Succeeds());
}

} // namespace
