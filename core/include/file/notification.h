// The callback through which a directory tells that it has changed. See i_dir::EnableNotification.
//
//   class Reloader final : public NotificationCallback
//   {
//     void OnChanged(i_dir* directory) override { directory->RearmNotification(); Reload(); }
//     void Destroy() override { delete this; }
//   };
//   const NotificationCallbackRef reloader(new Reloader);
//   directory->EnableNotification(reloader.get());
#pragma once

#include <common/owned.h>

#include <atomic>
#include <cstdint>

class i_dir;

/// Starts with one reference, its creator's.
class NotificationCallback
{
public:
  /// Runs on a thread of the runtime, with no lock held, and must not throw. `directory` stands for the watched one
  /// until the call returns. A call that is under way is not waited for when the registration is withdrawn.
  virtual void OnChanged(i_dir* directory) = 0;
  /// Never called.
  virtual void Reserved() {}
  /// Runs on whichever thread drops the last reference.
  virtual void Destroy() = 0;

protected:
  ~NotificationCallback() = default;

private:
  friend void AddRefNotificationCallback(NotificationCallback* callback);
  friend void ReleaseNotificationCallback(NotificationCallback* callback);

  std::atomic<int64_t> References = 1;
};

inline void AddRefNotificationCallback(NotificationCallback* callback)
{
  ++callback->References;
}

inline void ReleaseNotificationCallback(NotificationCallback* callback)
{
  if (--callback->References == 0)
    callback->Destroy();
}

/// Holds one reference.
using NotificationCallbackRef = Common::Owned<NotificationCallback, ReleaseNotificationCallback>;

/// Takes one more reference.
inline NotificationCallbackRef ShareNotificationCallback(NotificationCallback* callback)
{
  AddRefNotificationCallback(callback);
  return NotificationCallbackRef(callback);
}
