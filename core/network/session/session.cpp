// The life cycle of a session, and what its users and channels ask of it.
#include "session_impl.h"
#include "session_thread.h"

namespace Network
{

std::shared_ptr<Session> CreateSession(std::unique_ptr<StreamSocket> stream, Session::OpenListener* openListener,
                                       const TaggedSessionListener& sessionListener,
                                       std::unique_ptr<ChannelBufferAllocator> allocator)
{
  return std::make_shared<SessionImpl>(std::move(stream), openListener, std::move(allocator))
    ->Initialize(sessionListener);
}

SessionImpl::SessionImpl(std::unique_ptr<StreamSocket> stream, OpenListener* openListener,
                         std::unique_ptr<ChannelBufferAllocator> allocator)
  : Allocator(std::move(allocator)), Opener(openListener), OwnedStream(std::move(stream)), Stream(OwnedStream),
    Input(*OwnedStream), Sender(Stream)
{}

std::shared_ptr<Session> SessionImpl::Initialize(const TaggedSessionListener& listener)
{
  // A deleter lasts as long as any weak reference, Self included, so it must let go of the object by itself.
  const std::shared_ptr<SessionImpl> reference(
    this, [object = shared_from_this()](SessionImpl*) mutable { std::exchange(object, nullptr)->OnLastReference(); });
  Self = reference;
  OwnedStream->SetNoDelay(true);

  const Common::ScopedLock lock(ThreadLock);
  ReceiveThread = StartSessionThread(ReceiveRoutine, this);
  Listener = listener.Listener;
  if (listener.Listener)
    listener.Listener->OnSessionStarted(this, reference, listener.Tag);
  return reference;
}

void SessionImpl::OnLastReference()
{
  // A session that never got to receive has nothing to tell its peer.
  if (!ReceiveThread)
    return;
  Stop();
  if (MayJoinReceiveThread())
    ReceiveThread->Wait();
  else
    ReceiveThread->JoinLater();
}

void SessionImpl::Stop()
{
  // The listener or a callback may release the caller's reference.
  const auto reference = Self.lock();
  if (!BeginStop(true))
    return;

  // Receiving goes on until here, since a peer that cannot write may not be reading either.
  Sender.Finish();
  Receiving = false;
  InterruptRead();
  if (MayJoinReceiveThread())
    ReceiveThread->Wait();
}

void SessionImpl::Close()
{
  // A Stop that was first may not have got to the sender yet. That loses its PACKET_STOP only to a peer that is gone.
  if (!BeginStop(false))
    Sender.Close(false);
  Sender.Finish();
  OwnedStream.reset();
}

/// Returns false, and does nothing, for all but the first caller.
bool SessionImpl::BeginStop(bool sendStop)
{
  if (!Channels.Stop())
    return false;
  DetachListener();
  Sender.Close(sendStop);
  StopAllChannels();
  return true;
}

void SessionImpl::DetachListener()
{
  std::shared_ptr<SessionListener> listener;
  {
    const Common::ScopedLock lock(ThreadLock);
    listener.swap(Listener);
  }
  if (listener)
    listener->OnSessionStopped(this);
}

void SessionImpl::StopAllChannels()
{
  while (const auto channel = Channels.FindFirst())
  {
    if (Channels.Remove(*channel))
      channel->OnRemoteStop();
  }
  Callbacks.Call();
}

bool SessionImpl::MayJoinReceiveThread() const
{
  // The receive thread may be waiting for its turn at the callbacks.
  return !OnReceiveThread() && !Callbacks.IsCalling();
}

void SessionImpl::InterruptRead()
{
  if (const auto stream = Stream.lock())
    stream->InterruptRead();
}

std::unique_ptr<StreamSocket> SessionImpl::OpenChannel(const void* data, uint64_t size, bool waitForOpen)
{
  const auto reference = Self.lock();
  if (!reference || size > MaxOpenDataSize)
    return nullptr;
  auto proxy = Channels.Add(reference);
  if (!proxy)
    return nullptr;

  const auto channel = proxy->GetChannel();
  if (!SendPacket({PACKET_OPEN, channel->GetId(), {{Common::AsBytes(data, size)}}}) ||
      (waitForOpen && !channel->WaitStarted()))
    return nullptr;
  return proxy;
}

bool SessionImpl::SendPacket(const Frame& frame)
{
  return !Channels.IsStopped() && (OnReceiveThread() ? Sender.Post(frame) : Sender.Send(frame));
}

bool SessionImpl::SendNop()
{
  constexpr Frame nop{PACKET_NOP, 0};
  return !Channels.IsStopped() && (OnReceiveThread() ? Sender.Post(nop) : Sender.SendUnlessBusy(nop));
}

void SessionImpl::FlushPosted()
{
  if (!OnReceiveThread())
    Sender.Flush();
}

void SessionImpl::RemoveChannel(const Channel& channel)
{
  if (Channels.Remove(channel))
    NotifyIfEmpty();
}

void SessionImpl::NotifyIfEmpty()
{
  if (Channels.IsEmpty())
    Callbacks.Call();
}

Socket* SessionImpl::GetSocket() const
{
  const auto stream = Stream.lock();
  return stream ? stream->GetSocket() : nullptr;
}

uint32_t SessionImpl::QueryTransport() const
{
  const auto stream = Stream.lock();
  return stream ? stream->QueryTransport() : TRANSPORT_NONE;
}

} // namespace Network
