/*
 * Waits with poll until a socket is readable, a one-shot timer expires or a stop is requested, and
 * calls OnEvent on a ready socket. Wait reports one outcome per call, so its caller loops.
 * AsyncMultiplexer runs that loop on a thread of its own: a change from another thread stops and
 * joins it, alters the list and starts it again, while a change made on the thread itself, as from
 * a callback, is applied in place.
 */
#include <network/multiplexer.h>

#include <network/errors.h>

#include <algorithm>
#include <climits>

#include <sys/eventfd.h>

namespace Network
{
namespace
{

constexpr Common::SourceUnit Unit{"core/network/multiplexer"};
constexpr short Readable = POLLIN | POLLPRI;

/// How often a multiplexer that could not get its wake-up descriptor looks for a stop.
constexpr int StopCheckIntervalMs = 100;

} // namespace

Multiplexer::Multiplexer() : WakeUp(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), PollList{{WakeUp.Get(), Readable, 0}} {}

void Multiplexer::Add(Socket* socket)
{
  if (std::ranges::find(Sockets, socket) != Sockets.end())
    return;
  Sockets.push_back(socket);
  PollList.push_back({static_cast<int>(socket->GetHandle()), Readable, 0});
}

void Multiplexer::Clear()
{
  for (const Socket* socket : Sockets)
    Unit.Assert(socket->GetHandle() != INVALID_SOCKET, "(*i)->SocketHandle != INVALID_SOCKET");
  Sockets.clear();
  // The first entry is the wake-up descriptor's and must stay, since Wait reads it with front().
  PollList.resize(1);
}

void Multiplexer::StartTimer(uint32_t milliseconds)
{
  Deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
}

void Multiplexer::RequestStop()
{
  // Set before the write, so that a Wait woken by it finds the flag.
  Stopping = true;
  if (WakeUp)
    eventfd_write(WakeUp.Get(), 1);
}

uint32_t Multiplexer::Wait()
{
  if (IsEmpty())
    return WAIT_FAILED;

  while (!Stopping)
  {
    if (Deadline && *Deadline <= Clock::now())
    {
      Deadline.reset();
      return WAIT_TIMER;
    }

    if (poll(PollList.data(), PollList.size(), GetPollTimeout()) < 0)
    {
      if (errno != EINTR)
        return WAIT_FAILED;
    }
    else if (PollList.front().revents & Readable)
    {
      // Resets the counter, or the next poll would return at once. The loop's condition then
      // decides whether to stop.
      eventfd_t wakeUps = 0;
      eventfd_read(WakeUp.Get(), &wakeUps);
    }
    else if (Socket* socket = FindReadableSocket())
    {
      socket->OnEvent();
      return WAIT_HANDLED;
    }
  }
  return WAIT_STOPPED;
}

int Multiplexer::GetPollTimeout() const
{
  if (!Deadline)
    return WakeUp ? -1 : StopCheckIntervalMs;
  // Rounded up, so that 0.4 ms left polls for 1 ms instead of spinning at 0. The lower bound
  // matters too: a negative timeout would make poll wait for ever.
  const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(*Deadline - Clock::now());
  return std::clamp<int64_t>(remaining.count(), 0, WakeUp ? INT_MAX : StopCheckIntervalMs);
}

Socket* Multiplexer::FindReadableSocket() const
{
  const auto ready =
    std::find_if(PollList.rbegin(), PollList.rend(), [](const pollfd& entry) { return entry.revents & Readable; });
  if (ready == PollList.rend())
    return nullptr;
  const auto owner = std::ranges::find(Sockets, static_cast<uint32_t>(ready->fd), &Socket::GetHandle);
  return owner != Sockets.end() ? *owner : nullptr;
}

AsyncMultiplexer::~AsyncMultiplexer()
{
  Suspend();
}

template <typename Action>
void AsyncMultiplexer::Change(Action action)
{
  // Suspend would have the thread join itself here.
  if (ThreadId == pthread_self())
    return action();

  Suspend();
  // Declared before the lock and so destroyed after it: the thread restarts with the list already
  // unlocked.
  const Common::ScopeExit resume([this] { Resume(); });
  const Common::ScopedLock lock(ListLock);
  action();
}

void AsyncMultiplexer::AddSocket(Socket* socket)
{
  if (socket->GetHandle() != INVALID_SOCKET)
    Change([&] { Add(socket); });
}

void AsyncMultiplexer::RemoveAll()
{
  Change([&] { Clear(); });
}

void AsyncMultiplexer::SetTimer(uint32_t milliseconds)
{
  Change([&] { StartTimer(milliseconds); });
}

void AsyncMultiplexer::Suspend()
{
  const Common::ScopedLock lock(StateLock);
  // Suspensions nest: only the first stops the thread, and only the Resume that brings the count
  // back to 0 may restart it.
  if (++SuspendCount == 1 && ThreadHandle != 0)
  {
    RequestStop();
    pthread_join(std::exchange(ThreadHandle, 0), nullptr);
  }
}

void AsyncMultiplexer::Resume()
{
  const Common::ScopedLock lock(StateLock);
  if (--SuspendCount == 0 && !IsEmpty())
  {
    CancelStop();
    if (pthread_create(&ThreadHandle, nullptr, ThreadRoutine, this) != 0)
      ThreadHandle = 0;
  }
}

void* AsyncMultiplexer::ThreadRoutine(void* self)
{
  Common::Error reason;
  try
  {
    static_cast<AsyncMultiplexer*>(self)->Run();
    return nullptr;
  }
  catch (const Common::Error& error)
  {
    reason = error;
  }
  catch (const std::bad_alloc&)
  {
    reason = Common::OutOfMemory();
  }
  Common::TraceError(LEVEL_NOTICE, Common::Error(NETWORK_ERROR, Unit.Here()).AttachReason(reason));
  return nullptr;
}

void AsyncMultiplexer::Run()
{
  Unit.Assert(ThreadId.exchange(pthread_self()) == 0, "asyncPlexer->ThreadId == 0");
  const Common::ScopeExit forgetThread([this] { ThreadId = 0; });
  // A failed wait ends the thread as a stop does; its handle stays set until the next Suspend
  // joins it.
  for (uint32_t result = Wait(); result == WAIT_HANDLED || result == WAIT_TIMER; result = Wait())
  {
    if (result == WAIT_TIMER)
      OnTimer();
  }
}

} // namespace Network
