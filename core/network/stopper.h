// Waiting for a descriptor in such a way that another thread can end the wait.
#pragma once

#include <common/owned.h>

#include <atomic>

namespace Network
{

enum class WaitMode
{
  Read,
  Write,
};

/// Serves one waiter at a time. A stop that finds none stays pending for the next.
class SocketStopper
{
public:
  enum class Result
  {
    Ready,
    Stopped,
    Woken,
    Failed,
  };

  /// Throws STOPPER_CREATE_FAILED.
  SocketStopper();

  /// A stop or wake-up wins over a descriptor that is ready too, unless the transfer is `untried`: then a descriptor
  /// that is ready wins, as the transfer would have found it so, and a stop stays pending for the next wait.
  Result Wait(int descriptor, WaitMode mode, bool untried = false);
  /// Ends the wait as Stopped or as Woken; the latest call decides.
  void Wake(bool stop);

private:
  static void CloseWakeUp(int descriptor);

  std::atomic<bool> StopRequested = false;
  const Common::BasicDescriptor<CloseWakeUp> WakeUp;
};

/// The stoppers of a connection with one reader and one writer.
class StopperPair
{
public:
  /// Returns whether to try the transfer (again).
  bool Wait(int descriptor, WaitMode mode, bool untried = false);

  /// Makes one wait of each kind give up. Always true.
  bool Stop();
  /// After a failed transfer: waits to write give up from now on, while the reader may still take what had arrived.
  void Break();

private:
  std::atomic<bool> Broken = false;
  SocketStopper WriteStopper;
  SocketStopper ReadStopper;
};

} // namespace Network
