// Change notification: one thread looks in turn at the modification time of every armed directory.
#include "posix_dir.h"
#include "posix_support.h"

#include <common/condition.h>
#include <common/fork.h>

#include <algorithm>
#include <list>
#include <new>

namespace
{

constexpr uint32_t PassMs = 1000;
constexpr uint32_t ShortestPauseMs = 100;

/// Seconds and nanoseconds. Nothing for a directory that cannot be reached, so losing it is a change like any other.
using ModificationTime = std::optional<std::pair<int64_t, int64_t>>;

ModificationTime ModificationTimeOf(const std::string& path)
{
  struct stat status = {};
  if (stat(path.c_str(), &status) != 0)
    return std::nullopt;
  return std::pair(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
}

} // namespace

/// The registration of one directory object, shared with the temporary directory of a running callback.
struct NotificationEntry : std::enable_shared_from_this<NotificationEntry>
{
  NotificationEntry(const std::string& path, ModificationTime recorded) : Path(path), Recorded(recorded) {}

  const std::string Path;
  ModificationTime Recorded;
  NotificationCallbackRef Callback;
  bool InRing = false;
};

namespace
{

using EntryLink = std::shared_ptr<NotificationEntry>;

/// Its lock also guards the entries, and the directories' links to them. Callbacks are called and released without it,
/// and stats are made without it, since they may take long and a fork waits for the lock.
class Watcher
{
public:
  /// Returns false when the thread cannot be started.
  bool Register(EntryLink& link, const std::string& path, NotificationCallback* callback);
  void Rearm(const EntryLink& link);
  void Withdraw(EntryLink& link);
  void StopNotificationThread();
  /// A forked child has none of its parent's threads, but it may have a copy of a lock that one of them held.
  void ForgetThreadInChild();

private:
  bool StartThread();
  void NotificationThread();
  void LookAtNext();
  void Deliver(NotificationEntry& entry);
  void ArmNotificationEntry(NotificationEntry& entry);
  void Disarm(NotificationEntry& entry);

  Common::Mutex Guard;
  // The lock is held across a fork, so that the child's copy of the state is whole. Holding it briefly is not enough:
  // the thread can stall on a page that the fork is copying, with the lock held, until the fork ends.
  const Common::ForkHandling GuardAtFork{Guard, Common::LockRank::Notification};
  Common::Condition Changed;
  std::list<NotificationEntry*> Ring; ///< The armed entries, the next to look at first.
  std::optional<pthread_t> Thread;
  /// What the thread looks at while the lock is released. Withdrawing the entry clears the pointer, and the path is
  /// kept here rather than on the thread's stack, which a forked child would not have.
  NotificationEntry* Looking = nullptr;
  std::string LookingPath;
  bool Refilled = false; ///< The ring got its first entry, which ends a pause.
  bool Stopping = false;
};

// The thread stops among the ordinary statics, while all that its callbacks and assertions use is still there. The
// state stays for the directories that are destroyed after that.
OUTLIVES_STATICS Watcher TheWatcher;
OUTLIVES_STATICS const Common::ForkHandling ThreadAtFork([] { TheWatcher.ForgetThreadInChild(); },
                                                         Common::LockRank::Notification);
const Common::ScopeExit StopAtExit([] { TheWatcher.StopNotificationThread(); });

bool Watcher::Register(EntryLink& link, const std::string& path, NotificationCallback* callback)
{
  NotificationCallbackRef replaced;
  // One thread at a time uses a directory object, so its link cannot change before the lock is taken.
  const ModificationTime now = link ? ModificationTime() : ModificationTimeOf(path);
  const Common::ScopedLock lock(Guard);
  if (!Thread && !Stopping && !StartThread())
    return false;
  if (!link)
    link = std::make_shared<NotificationEntry>(path, now);
  replaced = std::exchange(link->Callback, ShareNotificationCallback(callback));
  ArmNotificationEntry(*link);
  return true;
}

void Watcher::Rearm(const EntryLink& link)
{
  const Common::ScopedLock lock(Guard);
  if (link)
    ArmNotificationEntry(*link);
}

void Watcher::Withdraw(EntryLink& link)
{
  NotificationCallbackRef released;
  const Common::ScopedLock lock(Guard);
  if (link.use_count() == 1)
  {
    Disarm(*link);
    released = std::move(link->Callback);
  }
  link.reset();
}

void Watcher::ArmNotificationEntry(NotificationEntry& entry)
{
  if (entry.InRing)
    return;
  Ring.push_back(&entry);
  entry.InRing = true;
  if (Ring.size() == 1)
  {
    Refilled = true;
    Changed.NotifyOne();
  }
}

void Watcher::Disarm(NotificationEntry& entry)
{
  if (Looking == &entry)
    Looking = nullptr;
  if (std::exchange(entry.InRing, false))
    Ring.remove(&entry);
}

bool Watcher::StartThread()
{
  const auto run = [](void* self) -> void* {
    static_cast<Watcher*>(self)->NotificationThread();
    return nullptr;
  };
  if (pthread_t handle; pthread_create(&handle, nullptr, run, this) == 0)
    Thread = handle;
  return Thread.has_value();
}

void Watcher::NotificationThread()
{
  const Common::ScopedLock lock(Guard);
  while (!Stopping)
  {
    if (!Ring.empty())
      LookAtNext();
    const uint32_t pause = Ring.empty() ? Common::INFINITE : std::max<uint32_t>(ShortestPauseMs, PassMs / Ring.size());
    Refilled = false;
    Changed.Wait(Guard, pause, [&] { return Stopping || Refilled; });
  }
}

void Watcher::LookAtNext()
{
  NotificationEntry& next = *Ring.front();
  Ring.splice(Ring.end(), Ring, Ring.begin());
  Looking = &next;
  LookingPath = next.Path;
  ModificationTime now;
  {
    const Common::ScopedUnlock unlock(Guard);
    now = ModificationTimeOf(LookingPath);
  }
  NotificationEntry* entry = std::exchange(Looking, nullptr);
  if (Stopping || !entry || std::exchange(entry->Recorded, now) == now)
    return;
  Disarm(*entry);
  Deliver(*entry);
}

void Watcher::Deliver(NotificationEntry& entry)
{
  EntryLink link = entry.shared_from_this();
  NotificationCallbackRef callback = ShareNotificationCallback(entry.Callback.get());
  const Common::ScopedUnlock unlock(Guard);
  posix_dir directory(entry.Path, std::move(link));
  callback->OnChanged(&directory);
  callback.reset();
}

void Watcher::ForgetThreadInChild()
{
  // Waiters that do not exist in the child could take its signals.
  new (&Changed) Common::Condition;
  // The registrations stay; the child's own thread starts with its first registration.
  if (Thread && !pthread_equal(*Thread, pthread_self()))
    Thread.reset();
  Refilled = false;
}

void Watcher::StopNotificationThread()
{
  std::optional<pthread_t> running;
  {
    const Common::ScopedLock lock(Guard);
    Stopping = true;
    running = std::exchange(Thread, std::nullopt);
    if (!running)
      return;
    PosixUnit.Assert(Ring.empty(), "CurrentNotification == 0");
    PosixUnit.Assert(Ring.empty(), "NotificationCount == 0");
    Changed.NotifyOne();
  }
  PosixUnit.Assert(pthread_join(*running, nullptr) == 0, "!res");
}

} // namespace

void posix_dir::EnableNotification(NotificationCallback* callback)
{
  ClearError();
  if (!callback)
    TheWatcher.Withdraw(Notification);
  else if (!TheWatcher.Register(Notification, Path, callback))
    Fail(FILE_OPEN_FAILED, PosixUnit.Here());
}

void posix_dir::RearmNotification()
{
  TheWatcher.Rearm(Notification);
}
