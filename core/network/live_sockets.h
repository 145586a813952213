// A thread that blocks in an interruptible or pipe socket runs the module's code, so the module's exit waits until
// every such socket is gone.
#pragma once

#include <network/stream_socket.h>

#include <common/event.h>
#include <common/fork.h>

#include <set>

namespace Network
{

class LiveSocketRegistry
{
public:
  /// Keeps a socket in the process's registry for as long as it lives.
  class Entry
  {
  public:
    explicit Entry(const StreamSocket* socket) : Registered(socket) { Instance.Register(socket); }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() { Instance.Unregister(Registered); }

  private:
    const StreamSocket* const Registered;
  };

private:
  LiveSocketRegistry() = default;
  ~LiveSocketRegistry() { WaitAllClosed(); }

  void Register(const StreamSocket* socket);
  void Unregister(const StreamSocket* socket);
  void WaitAllClosed();
  /// A forked child has none of the threads that could block in them, and its exit must not wait for its copies.
  void ForgetSocketsInChild();

  static LiveSocketRegistry Instance;

  Common::Mutex Lock;
  const Common::ForkHandling LockAtFork{Lock, Common::LockRank::LiveSockets};
  const Common::ForkHandling SocketsAtFork{[] { Instance.ForgetSocketsInChild(); }, Common::LockRank::LiveSockets};
  std::set<const StreamSocket*> Sockets;
  Common::Event AllClosed{false, true};
};

} // namespace Network
