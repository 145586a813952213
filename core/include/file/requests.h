// The requests that files and directories on disk answer through IOCTL. See docs/formats.md for their layout.
//
//   PunchHoleRequest request;
//   request.Offset = 4096;
//   request.Length = 8192;
//   file->IOCTL(&request);
//
// Times are milliseconds since 1970-01-01 UTC.
#pragma once

#include <file/object.h>

consteval uint64_t RequestCode(const char (&letters)[5])
{
  uint64_t code = 0;
  for (int i = 0; i < 4; ++i)
    code |= uint64_t{static_cast<uint8_t>(letters[i])} << 8 * i;
  return code;
}

/// The base of a request record. A handler switches on CODE, and then casts the request to its record.
template <uint64_t Letters>
struct CodedRequest : ioctl_request
{
  static constexpr uint64_t CODE = Letters;

  constexpr CodedRequest() : ioctl_request{CODE} {}
};

// To files.

/// Where the byte at the current position lies on the device, in sectors of 512 bytes. Needs CAP_SYS_RAWIO.
struct SectorRequest : CodedRequest<RequestCode("GSEC")>
{
  static constexpr uint64_t HOLE = ~uint64_t{0};

  uint64_t FirstSector = 0; ///< Out; HOLE where nothing is allocated.
  uint64_t SectorCount = 0; ///< Out: from there to the end of the block.
  uint8_t Flag = 0;         ///< Out: always 0.
};

/// A raw ioctl on the descriptor. It never stores an error in the file.
struct DeviceControlRequest : CodedRequest<RequestCode("UIOC")>
{
  int32_t Number = 0;
  uint64_t Argument = 0;
  int32_t Result = 0;      ///< Out.
  int32_t ErrorNumber = 0; ///< Out, when the result is not 0.
};

/// Makes every later write go to the end of the file.
struct AppendModeRequest : CodedRequest<RequestCode("SAMI")>
{};

/// The inode flags, as lsattr shows them.
struct GetUnixFlagsRequest : CodedRequest<RequestCode("GUFL")>
{
  uint32_t Flags = 0; ///< Out.
};

struct SetUnixFlagsRequest : CodedRequest<RequestCode("SUFL")>
{
  uint32_t Flags = 0;
};

struct SetFileTimesRequest : CodedRequest<RequestCode("SFTM")>
{
  int64_t ModificationTime = 0;
  int64_t CreationTime = 0; ///< Not used on disk.
  int64_t AccessTime = 0;
};

/// Frees a range, which then reads as zeros. The size stays.
struct PunchHoleRequest : CodedRequest<RequestCode("SDAT")>
{
  uint64_t Offset = 0;
  uint64_t Length = 0;
};

// To directories.

/// Refuses a symbolic link with FILE_NOT_SUPPORTED. The entry that was checked is the one changed, even when a link
/// takes its name meanwhile.
struct SetEntryTimesRequest : CodedRequest<RequestCode("STME")>
{
  const char16_t* Name = nullptr;
  int64_t ModificationTime = 0;
  int64_t CreationTime = 0; ///< Not used on disk.
  int64_t AccessTime = 0;
};

/// Success leaves the directory's last error as it was.
struct FileSystemTypeRequest : CodedRequest<RequestCode("GFST")>
{
  char16_t Name[10] = {}; ///< Out: as "TMPFS", or "EXT2" for ext2 to ext4; empty for a type that is not known.
};

/// The device of the file system that holds the directory, or else its nearest ancestor that exists.
struct SystemPathRequest : CodedRequest<RequestCode("GSYP")>
{
  uint64_t Reserved[2] = {};
  const char16_t* Path = nullptr; ///< Out: the directory's GetPath().
  uint32_t Major = 0;             ///< Out.
  uint32_t Minor = 0;             ///< Out.
};

// An item value is a number that other implementations may keep with an entry. The disk keeps none.

struct SetItemValueByNameRequest : CodedRequest<RequestCode("SMFN")>
{
  const char16_t* Name = nullptr;
  uint32_t Value = 0;
};

struct SetItemValueOnFileRequest : CodedRequest<RequestCode("SMUF")>
{
  uint32_t Value = 0;
};

struct GetItemValueByNameRequest : CodedRequest<RequestCode("GMFN")>
{
  const char16_t* Name = nullptr;
  uint32_t Value = 0; ///< Out.
};
