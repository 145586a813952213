// The place of the one session that a computer has for one set of credentials and one group of components.
#pragma once

#include <common/mutex.h>
#include <network/session.h>

namespace Network
{

class SessionGroupElement final : public Session::OnEmptyCallback
{
public:
  ~SessionGroupElement() override { SetSession(nullptr); }

  /// Null when there is no session, or it has been empty, or it has stopped. It is not tried again then.
  std::unique_ptr<StreamSocket> OpenChannel(Common::ByteView pairs);

  /// Returns the previous session. Releasing that may wait for its threads, so do it without a lock.
  std::shared_ptr<Session> SetSession(std::shared_ptr<Session> session);

  /// Guards the two operations above. It is held while connecting, so that others wait and then share the session.
  Common::Mutex Lock;

private:
  /// Only raises a flag: the session's threads must never wait for a connect, nor destroy their own session.
  void OnEmpty() override { Expired = true; }

  std::shared_ptr<Session> Current;
  std::atomic<bool> Expired = true;
};

} // namespace Network
