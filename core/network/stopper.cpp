/*
 * Lets one thread end another's wait for a socket. A SocketStopper polls an eventfd together with
 * the socket, and Wake writes to that eventfd. StopperPair keeps one for each direction: Stop ends
 * both waits, while Break fails writes and lets reads go on.
 */
#include "stopper.h"

#include <network/errors.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Network
{
namespace
{

constexpr Common::SourceUnit Unit{"core/network/stopper"};
constexpr short Readable = POLLIN | POLLPRI;

} // namespace

SocketStopper::SocketStopper() : WakeUp(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
  if (!WakeUp)
    throw Common::Error(STOPPER_CREATE_FAILED, Unit.Here()).AddPosixError(errno);
}

void SocketStopper::CloseWakeUp(int descriptor)
{
  Unit.Assert(Common::SafeClose(descriptor) == 0, "close failed!");
}

SocketStopper::Result SocketStopper::Wait(int descriptor, WaitMode mode, bool untried)
{
  pollfd entries[] = {{WakeUp.Get(), Readable, 0}, {descriptor, mode == WaitMode::Read ? Readable : short{POLLOUT}, 0}};
  if (TEMP_FAILURE_RETRY(poll(entries, std::size(entries), -1)) < 1)
  {
    Trace(LEVEL_DIAGNOSTIC, "poll() failed.", POLL_FAILED);
    return Result::Failed;
  }
  // With `untried`, a socket that has events wins over a wake-up, which stays in the eventfd for
  // the next wait.
  if (!(entries[0].revents & Readable) || (untried && entries[1].revents != 0))
    return Result::Ready;

  // Reading resets the counter, so several wake-ups before this point count as one.
  eventfd_t wakeUps = 0;
  eventfd_read(WakeUp.Get(), &wakeUps);
  return StopRequested.exchange(false) ? Result::Stopped : Result::Woken;
}

void SocketStopper::Wake(bool stop)
{
  // Set before the write, so that the woken thread finds it.
  StopRequested = stop;
  eventfd_write(WakeUp.Get(), 1);
}

bool StopperPair::Wait(int descriptor, WaitMode mode, bool untried)
{
  const bool reading = mode == WaitMode::Read;
  if (!reading && Broken)
    return false;

  const SocketStopper::Result result = (reading ? ReadStopper : WriteStopper).Wait(descriptor, mode, untried);
  if (result == SocketStopper::Result::Failed)
  {
    Break();
    return false;
  }
  // `Broken` is looked at again because Break may have been what ended this wait.
  return result != SocketStopper::Result::Stopped && (reading || !Broken);
}

bool StopperPair::Stop()
{
  WriteStopper.Wake(true);
  ReadStopper.Wake(true);
  return true;
}

void StopperPair::Break()
{
  Broken = true;
  WriteStopper.Wake(false);
  ReadStopper.Wake(false);
}

} // namespace Network
