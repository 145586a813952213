/*
 * Builds the errors of file operations, with as many paths as the caller has. MakePosixFileError
 * reads errno, lets MessageForErrno swap the caller's general message for a more exact one, and
 * attaches the raw number to the result. It has to run straight after the failed call, before
 * anything else can change errno.
 */
#include <file/errors.h>

#include <common/error_kind.h>

#include <cerrno>

namespace
{

constexpr Common::ErrorKind<char16_t, const char*> PathErrorRecord{"path,$module"};
constexpr Common::ErrorKind<char16_t, const char*, const char*> PathPairErrorRecord{"path1,path2,$module"};

Common::CodedMessage MessageForErrno(int errorNumber, Common::CodedMessage fallback)
{
  // A listed number overrides what the caller passed: ENOENT after a failed read gives
  // FILE_NOT_FOUND, while EIO keeps FILE_READ_FAILED.
  switch (errorNumber)
  {
  case EOPNOTSUPP:
    return FILE_NOT_SUPPORTED;
  case EBUSY:
  case ENODEV:
  case ENOMEDIUM:
    return FILE_DEVICE_NOT_READY;
  case EPERM:
  case EACCES:
  case ETXTBSY:
    // From a lock request, these only say that another process holds the range.
    return fallback.Code == FILE_LOCK_FAILED.Code ? fallback : FILE_ACCESS_DENIED;
  case ENOENT:
    return FILE_NOT_FOUND;
  case ENOMEM:
    return FILE_OUT_OF_MEMORY;
  case EEXIST:
    return FILE_ALREADY_EXISTS;
  case ENOSPC:
    return FILE_DISK_FULL;
  case EROFS:
    return FILE_READ_ONLY;
  default:
    return fallback;
  }
}

} // namespace

Common::Error MakePathError(Common::CodedMessage message, const char* path, Common::ErrorLocation location) noexcept
{
  return PathErrorRecord.Make(message, path, location);
}

Common::Error MakePathPairError(Common::CodedMessage message, const char* path1, const char* path2,
                                Common::ErrorLocation location) noexcept
{
  return PathPairErrorRecord.Make(message, path1, path2, location);
}

Common::Error MakePosixFileError(Common::CodedMessage message, const char* path1, const char* path2,
                                 Common::ErrorLocation location) noexcept
{
  // Saved first, since building the error may itself change errno; the same number picks the
  // message and is attached below.
  const int errorNumber = errno;
  const Common::CodedMessage mapped = MessageForErrno(errorNumber, message);
  // A second path counts only beside a first one: with path1 null, path2 is dropped.
  Common::Error error = !path1   ? Common::Error(mapped, location)
                        : !path2 ? MakePathError(mapped, path1, location)
                                 : MakePathPairError(mapped, path1, path2, location);
  error.AddPosixError(errorNumber);
  return error;
}
