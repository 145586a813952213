// The root of files, directories and iterators. Their operations neither return nor throw errors: a failure is stored
// in the object as its last error.
//
// In a file or an iterator the first failure sticks, and later operations do nothing until it is taken out. So one
// look after several operations is enough:
//
//   Write(*file, header, sizeof(header));
//   file->Flush();
//   return file->TakeError();
//
// Seeking is the exception: it runs whatever is pending. For directories see <file/dir.h>.
// An object has no lock; one thread at a time uses it.
#pragma once

#include <file/errors.h>

/// The start of every request to IOCTL. The records are in <file/requests.h>.
struct ioctl_request
{
  uint64_t Code; ///< Four letters in memory order, then four zero bytes.
};

class file_object
{
public:
  virtual ~file_object() = default;

  /// Answers a request in place. One that the object does not know stores FILE_NOT_SUPPORTED.
  virtual void IOCTL(ioctl_request* request);

  /// Whether a failure is pending.
  bool Bad() const { return LastError.Failed(); }
  const Common::Error& GetError() const { return LastError; }

  /// Hands out the last error and leaves success in its place.
  Common::Error TakeError() { return std::exchange(LastError, {}); }
  void SetError(Common::Error error) { LastError = std::move(error); }
  void ClearError() { LastError = {}; }

  /// Stores a failure in place of whatever is pending.
  void Fail(Common::CodedMessage message, Common::ErrorLocation location) { SetError({message, location}); }

  /// Stores a failure unless one is pending.
  void FailIfGood(Common::CodedMessage message, Common::ErrorLocation location)
  {
    if (!Bad())
      Fail(message, location);
  }

protected:
  file_object() = default;
  file_object(const file_object&) = default;
  file_object& operator=(const file_object&) = delete;

private:
  Common::Error LastError;
};
