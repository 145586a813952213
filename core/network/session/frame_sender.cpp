#include "frame_sender.h"

#include "session_thread.h"

#include <common/owned.h>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>

namespace Network
{
namespace
{

constexpr uint32_t FinishTimeoutMs = 5000;
constexpr int LingerStepMs = 2;

/// Always false for what is no TCP socket.
bool HasUnsentBytes(int descriptor)
{
  int count = 0;
  return ioctl(descriptor, SIOCOUTQNSD, &count) == 0 && count > 0;
}

} // namespace

FrameSender::FrameSender(std::weak_ptr<StreamSocket> stream)
  : Stream(std::move(stream)),
    SendThread(StartSessionThread(
      [](void* self) {
        RunAndTraceFailure([&] { static_cast<FrameSender*>(self)->SendLoop(); }, SessionUnit.Here("SendLoop"));
        return 0U;
      },
      this))
{}

FrameSender::~FrameSender()
{
  Close(false);
  Finish();
}

bool FrameSender::Send(const Frame& frame)
{
  const Common::ScopedLock lock(SendLock);
  const auto& [first, second, third] = frame.Data.Each;
  return Flush() && !Closed && Write(frame.Head(), first, second) && (third.empty() || Write(third));
}

bool FrameSender::SendUnlessBusy(const Frame& frame)
{
  if (!SendLock.TryLock())
    return true;
  const Common::ScopeExit unlock([&] { SendLock.Unlock(); });
  return Send(frame);
}

bool FrameSender::Post(const Frame& frame)
{
  const Common::ScopedLock lock(OutboxLock);
  if (Closed || Broken)
    return false;

  const auto append = [&] {
    Outbox.WriteBytes(frame.Head());
    for (const Common::ByteView piece : frame.Data.Each)
      Outbox.WriteBytes(piece);
  };
  if (!RunAndTraceFailure(append, SessionUnit.Here()))
    GiveUp();
  OutboxChanged.NotifyOne();
  return !Broken;
}

bool FrameSender::Flush()
{
  const Common::ScopedLock lock(SendLock);
  Common::Bytes posted;
  {
    const Common::ScopedLock outboxLock(OutboxLock);
    posted = Outbox.Take();
  }
  return posted.empty() || Write(posted);
}

void FrameSender::Close(bool sendStop)
{
  const Common::ScopedLock lock(OutboxLock);
  if (!Closed.exchange(true))
    SendsStop = sendStop;
  OutboxChanged.NotifyOne();
}

void FrameSender::Finish()
{
  if (SendThread->Wait(FinishTimeoutMs))
    return;
  GiveUp();
  SendThread->Wait();
}

void FrameSender::SendLoop()
{
  while (AwaitPosts())
    Flush();

  const Common::ScopedLock lock(SendLock);
  if (Flush() && SendsStop)
    Write(Common::Pack(PACKET_STOP, uint32_t{0}));
  Linger();
}

/// Returns false once the sender is closed.
bool FrameSender::AwaitPosts()
{
  const Common::ScopedLock lock(OutboxLock);
  OutboxChanged.Wait(OutboxLock, Common::INFINITE, [&] { return Closed || Outbox.Size() != 0; });
  return !Closed;
}

bool FrameSender::Write(Common::ByteView first, Common::ByteView second, Common::ByteView third)
{
  Common::ScopeExit failure([&] { Broken = true; });
  const auto stream = Stream.lock();
  if (Broken || !stream ||
      !stream->Write(first.data(), first.size(), second.data(), second.size(), third.data(), third.size()))
    return false;
  failure.Dismiss();
  return true;
}

/// A closed TCP socket answers whatever the peer still sends with a reset, and drops the bytes that have not left it.
void FrameSender::Linger()
{
  const auto stream = Stream.lock();
  const Socket* socket = stream ? stream->GetSocket() : nullptr;
  if (!socket)
    return;

  pollfd failure{static_cast<int>(socket->GetHandle()), 0, 0};
  while (!Broken && HasUnsentBytes(failure.fd) && poll(&failure, 1, LingerStepMs) == 0)
    continue;
}

void FrameSender::GiveUp()
{
  Broken = true;
  if (const auto stream = Stream.lock())
    stream->InterruptRead();
}

} // namespace Network
