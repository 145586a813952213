// The callbacks of a session, in a list that they may change while they are being called.
#pragma once

#include <network/session.h>

#include <common/mutex.h>
#include <common/owned.h>

#include <algorithm>
#include <thread>

namespace Network
{

class OnEmptyCallbacks
{
public:
  void Add(Session::OnEmptyCallback* callback)
  {
    const Common::ScopedLock lock(CallbacksLock);
    if (!IsCalling())
      std::erase(Callbacks, nullptr);
    Callbacks.push_back(callback);
  }

  void Remove(Session::OnEmptyCallback* callback)
  {
    const Common::ScopedLock lock(CallbacksLock);
    if (const auto found = std::find(Callbacks.begin(), Callbacks.end(), callback); found != Callbacks.end())
      *found = nullptr;
  }

  /// Allocates nothing, since destructors call it.
  void Call()
  {
    const Common::ScopedLock lock(CallbacksLock);
    const Common::ScopeExit restore([this, outer = Caller.exchange(std::this_thread::get_id())] { Caller = outer; });
    for (size_t i = 0, count = Callbacks.size(); i < count; ++i)
    {
      if (Callbacks[i])
        Callbacks[i]->OnEmpty();
    }
  }

  /// Whether this thread is inside a callback.
  bool IsCalling() const { return Caller == std::this_thread::get_id(); }

private:
  Common::Mutex CallbacksLock;
  std::vector<Session::OnEmptyCallback*> Callbacks; ///< Null where one was removed.
  std::atomic<std::thread::id> Caller;
};

} // namespace Network
