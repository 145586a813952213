// Reads of what has come so far, from a stream or pipe whose own reads wait for all that they are asked.
#pragma once

#include <cstdint>

namespace Network
{

/// A pipe's Read is exact, and so is a pipe socket's, even with `allowPartial`. A reader that must hand on each byte
/// as it comes, such as a session's receive thread, finds this interface beside theirs.
class PartialReader
{
public:
  /// Between 1 and `size` bytes, as many as have come, or 0 at the end, on failure or on interruption.
  virtual uint64_t ReadArrived(void* data, uint64_t size) = 0;
  /// False where ReadArrived too waits for all that it is asked, as over a pipe of the caller's: then asking for more
  /// than is due could wait for ever.
  virtual bool ReturnsWhatHasCome() const = 0;

protected:
  ~PartialReader() = default;
};

} // namespace Network
