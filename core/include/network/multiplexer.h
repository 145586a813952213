// One thread that waits for many sockets and a one-shot timer.
//
//   class Beacon : Network::AsyncMultiplexer
//   {
//     Beacon() { AddSocket(&Listener); SetTimer(500); }
//     ~Beacon() override { Suspend(); }
//     void OnTimer() override { ...; SetTimer(500); }
#pragma once

#include <network/socket.h>

#include <common/mutex.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <vector>

#include <poll.h>

namespace Network
{

/// The waiting itself, without a thread or a lock. Only RequestStop may overlap another call.
class Multiplexer
{
public:
  enum WaitResult : uint32_t
  {
    WAIT_HANDLED = 0,
    WAIT_STOPPED = 0x4000F,
    WAIT_FAILED = 0x40015, ///< Also when there is no socket.
    WAIT_TIMER = 0x40016,
  };

  Multiplexer();

  void Add(Socket* socket);
  void Clear();
  bool IsEmpty() const { return Sockets.empty(); }
  void StartTimer(uint32_t milliseconds);

  /// Makes every Wait return WAIT_STOPPED, until CancelStop.
  void RequestStop();
  void CancelStop() { Stopping = false; }

  /// Calls OnEvent of one readable socket, the last added among them, unless the timer or a stop comes first.
  uint32_t Wait();

private:
  using Clock = std::chrono::system_clock;

  int GetPollTimeout() const;
  Socket* FindReadableSocket() const;

  std::optional<Clock::time_point> Deadline;
  std::atomic<bool> Stopping = false;
  Common::Descriptor WakeUp;
  std::vector<pollfd> PollList; ///< WakeUp first.
  std::vector<Socket*> Sockets;
};

/// Its thread runs while there are sockets, and calls their OnEvent and OnTimer. An error that escapes from those is
/// traced and ends the thread, until the next change or Resume from outside.
///
/// Any thread may make changes. Another thread than the multiplexer's first waits for a running OnEvent or OnTimer, so
/// it must hold no lock that those take.
class AsyncMultiplexer : Multiplexer
{
public:
  AsyncMultiplexer() = default;
  /// A derived class calls Suspend in its own destructor, so that nothing calls into what is already gone.
  virtual ~AsyncMultiplexer();

  /// The socket is not owned, and must stay open until RemoveAll or the end. One without a descriptor is ignored.
  void AddSocket(Socket* socket);
  void RemoveAll();
  /// Replaces the deadline, which is on the real-time clock. The timer fires only while there are sockets.
  void SetTimer(uint32_t milliseconds);

  /// Ends the thread until the matching Resume. They nest. The multiplexer's own thread must call neither.
  void Suspend();
  void Resume();

protected:
  virtual void OnTimer() {}

private:
  static void* ThreadRoutine(void* self);
  void Run();

  template <typename Action>
  void Change(Action action);

  Common::Mutex StateLock; ///< Guards SuspendCount and ThreadHandle.
  Common::Mutex ListLock;  ///< Keeps other threads' changes apart.
  uint32_t SuspendCount = 0;
  pthread_t ThreadHandle = 0;
  std::atomic<pthread_t> ThreadId = 0; ///< Set by the thread itself while it loops.
};

} // namespace Network
