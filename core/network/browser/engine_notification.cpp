// The engine's notification thread. It starts with the first change that finds an armed browser, and ends when the last
// browser withdraws its callback. There is never more than one that runs callbacks.
#include "engine.h"

namespace Network
{
namespace
{

/// What a callback gets in place of its browser, which another thread may be using or destroying.
class ComputerBrowserForNotification final : public ComputerBrowser
{
public:
  explicit ComputerBrowserForNotification(std::shared_ptr<ComputerBrowserPrivateData> engine)
    : ComputerBrowser(std::move(engine))
  {}

  void EnableNotification(NotificationCallback*) override {}
  void RearmNotification() override { Engine->RearmDelivering(); }
};

} // namespace

void ComputerBrowserPrivateData::EnableNotification(ComputerBrowser& browser, NotificationCallback* callback)
{
  // Releasing a callback runs its owner's code, so that comes after the lock.
  NotificationCallbackRef previous;
  const Common::ScopedLock lock(BrowserLock);
  previous = std::exchange(browser.NotifyCallback, callback ? ShareNotificationCallback(callback) : nullptr);
  if (callback)
  {
    if (!previous)
      ++NotifyingBrowsers;
    RearmNotification(browser);
  }
  else if (previous)
  {
    if (Delivering == &browser)
      Delivering = nullptr;
    std::erase(Listeners, &browser);
    std::erase(PendingNotifications, &browser);
    if (--NotifyingBrowsers == 0)
      StopNotifications();
  }
}

void ComputerBrowserPrivateData::RearmNotification(ComputerBrowser& browser)
{
  const Common::ScopedLock lock(BrowserLock);
  const auto isIn = [&](const auto& list) { return std::find(list.begin(), list.end(), &browser) != list.end(); };
  if (browser.NotifyCallback && !isIn(Listeners) && !isIn(PendingNotifications))
    Listeners.push_back(&browser);
}

void ComputerBrowserPrivateData::RearmDelivering()
{
  const Common::ScopedLock lock(BrowserLock);
  if (Delivering)
    RearmNotification(*Delivering);
}

void ComputerBrowserPrivateData::QueueNotification()
{
  PendingNotifications.insert(PendingNotifications.end(), Listeners.begin(), Listeners.end());
  Listeners.clear();
  WakeNotificationThread();
}

void ComputerBrowserPrivateData::WakeNotificationThread()
{
  if (PendingNotifications.empty())
    return;
  if (NotifyThread)
    return NotifyEvent.Set();

  const auto routine = [](void* engine) {
    static_cast<ComputerBrowserPrivateData*>(engine)->NotificationLoop();
    return uint32_t{0};
  };
  NotifyThread = std::make_shared<Common::Thread>(routine, this);
  if (!NotifyThread->GetHandle())
    NotifyThread.reset();
}

void ComputerBrowserPrivateData::StopNotifications()
{
  const std::shared_ptr<Common::Thread> thread = NotifyThread;
  if (!thread)
    return;
  StopNotify = true;
  NotifyEvent.Set();

  const Common::ScopedUnlock unlock(BrowserLock);
  if (thread->IsCurrent())
    thread->JoinLater();
  else
    thread->Wait();
}

void ComputerBrowserPrivateData::NotificationLoop()
{
  // Up to here the engine had an owner: the browser that is to be notified, or one that waits for this thread. But a
  // callback may destroy them all.
  const auto self = shared_from_this();
  const Common::ScopedLock lock(BrowserLock);
  while (!StopNotify)
  {
    if (PendingNotifications.empty())
    {
      const Common::ScopedUnlock unlock(BrowserLock);
      NotifyEvent.Wait();
    }
    else
      DeliverNotification();
  }

  // A browser may have enabled notification, and a change may have come, since this thread was told to stop.
  StopNotify = false;
  NotifyThread.reset();
  WakeNotificationThread();
}

void ComputerBrowserPrivateData::DeliverNotification()
{
  Delivering = PendingNotifications.front();
  PendingNotifications.pop_front();
  NotificationCallbackRef callback = ShareNotificationCallback(Delivering->NotifyCallback.get());
  {
    const Common::ScopedUnlock unlock(BrowserLock);
    ComputerBrowserForNotification directory(shared_from_this());
    callback->OnChanged(&directory);
    callback.reset();
  }
  Delivering = nullptr;
}

} // namespace Network
