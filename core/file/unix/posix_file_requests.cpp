/*
 * Answers the requests that reach an open file through IOCTL. The request's Code selects the type
 * that it is cast to, so the two must agree, and results are written back into the same object.
 * Failures become the stored error of the file, mostly by way of CheckRequest, and a file that
 * already has one answers nothing more. A device control request differs: its outcome stays in the
 * request.
 */
#include "posix_file.h"
#include "posix_support.h"

#include <limits>

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

void posix_base_file::IOCTL(ioctl_request* request)
{
  if (Bad())
    return;

  switch (request->Code)
  {
  case SectorRequest::CODE:
    return Answer(static_cast<SectorRequest&>(*request));
  case DeviceControlRequest::CODE:
    return Answer(static_cast<DeviceControlRequest&>(*request));
  case AppendModeRequest::CODE:
    return Answer(static_cast<AppendModeRequest&>(*request));
  case GetUnixFlagsRequest::CODE:
    CheckRequest(ioctl(Descriptor, FS_IOC_GETFLAGS, &static_cast<GetUnixFlagsRequest*>(request)->Flags));
    return;
  case SetUnixFlagsRequest::CODE:
    CheckRequest(ioctl(Descriptor, FS_IOC_SETFLAGS, &static_cast<SetUnixFlagsRequest*>(request)->Flags));
    return;
  case SetFileTimesRequest::CODE:
    CheckRequest(futimes(Descriptor, TimesOf(static_cast<SetFileTimesRequest&>(*request)).data()));
    return;
  case PunchHoleRequest::CODE:
  {
    const auto& hole = static_cast<PunchHoleRequest&>(*request);
    // Linux punches holes only together with KEEP_SIZE, so the file's length stays the same even
    // when the hole reaches its end.
    CheckRequest(fallocate(Descriptor, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, hole.Offset, hole.Length));
    return;
  }
  default:
    return file_object::IOCTL(request);
  }
}

void posix_base_file::Answer(SectorRequest& request)
{
  uint32_t blockSize = 0;
  if (!CheckRequest(ioctl(Descriptor, FIGETBSZ, &blockSize), FILE_NOT_SUPPORTED))
    return;

  // FIBMAP takes the block's number as an int.
  const uint64_t sectorsPerBlock = blockSize / SECTOR_SIZE;
  const uint64_t sector = static_cast<uint64_t>(lseek(Descriptor, 0, SEEK_CUR)) / SECTOR_SIZE;
  // The zero test comes first because it guards the division, here and below; it catches blocks
  // smaller than a sector.
  if (sectorsPerBlock == 0 || sector / sectorsPerBlock > std::numeric_limits<int>::max())
    return Fail(FILE_NOT_SUPPORTED, PosixUnit.Here("IOCTL"));

  auto block = static_cast<uint32_t>(sector / sectorsPerBlock);
  // FIBMAP uses one variable both ways: the block's number within the file goes in, its number on
  // the device comes out, and 0 means that nothing is mapped there.
  if (!CheckRequest(ioctl(Descriptor, FIBMAP, &block), FILE_NOT_SUPPORTED))
    return;

  const uint64_t offset = sector % sectorsPerBlock;
  // With 4096-byte blocks and 512-byte sectors, position 10240 is sector 20, so block 2 and offset
  // 4. If FIBMAP answers 100, FirstSector is 804 and SectorCount is 4: the rest of this block
  // only, as the next may lie elsewhere.
  request.FirstSector = block == 0 ? SectorRequest::HOLE : block * sectorsPerBlock + offset;
  request.SectorCount = sectorsPerBlock - offset;
  request.Flag = 0;
}

void posix_base_file::Answer(DeviceControlRequest& request)
{
  request.Result = ioctl(Descriptor, static_cast<uint32_t>(request.Number), request.Argument);
  if (request.Result != 0)
    request.ErrorNumber = errno;
}

void posix_base_file::Answer(const AppendModeRequest&)
{
  // F_SETFL replaces the status flags as a set, so the present ones are read first and kept.
  const int flags = fcntl(Descriptor, F_GETFL);
  if (flags == -1 || fcntl(Descriptor, F_SETFL, flags | O_APPEND) == -1)
    SetError(Common::Error(FILE_WRITE_FAILED.Code, PosixUnit.Here("IOCTL")).AddPosixError(errno));
}

bool posix_base_file::CheckRequest(int result, Common::CodedMessage failure)
{
  if (result == -1)
    SetError(MakePosixFileError(failure, nullptr, nullptr, PosixUnit.Here("IOCTL")));
  return result != -1;
}
