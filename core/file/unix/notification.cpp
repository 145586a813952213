// Change notification: one thread looks in turn at every armed directory, through a descriptor of the folder that
// it was made for.
#include "posix_dir.h"
#include "posix_support.h"

#include <common/condition.h>
#include <common/fork.h>

#include <algorithm>
#include <list>
#include <new>

#include <fcntl.h>

namespace
{

constexpr uint32_t PassMs = 1000;
constexpr uint32_t ShortestPauseMs = 100;

/// Any change of a folder's entries moves its modification time, which its owner may set back, and its change time,
/// which nobody can. A folder that is removed and made anew is another one.
struct FolderState
{
  bool operator==(const FolderState&) const = default;

  dev_t Device;
  ino_t Inode;
  int64_t Modified, ModifiedNs;
  int64_t Changed, ChangedNs;
};

struct Look
{
  /// Nothing where the folder could not be looked at.
  std::optional<FolderState> Folder;
  /// Whether the path still leads to the folder, rather than to another one put in its place, or to nothing.
  bool AtItsName = false;
};

using SharedFolder = std::shared_ptr<const Common::Descriptor>;

Look LookAt(const Common::Descriptor& folder, const std::string& path)
{
  Look look;
  struct stat status = {};
  if (fstat(folder.Get(), &status) != 0)
    return look;
  look.Folder = {status.st_dev,          status.st_ino,         status.st_mtim.tv_sec,
                 status.st_mtim.tv_nsec, status.st_ctim.tv_sec, status.st_ctim.tv_nsec};
  struct stat named = {};
  look.AtItsName = stat(path.c_str(), &named) == 0 && named.st_dev == status.st_dev && named.st_ino == status.st_ino;
  return look;
}

/// A change of the folder, or the loss of its name, which is told once.
bool Differs(const Look& recorded, const Look& now)
{
  return now.Folder != recorded.Folder || (recorded.AtItsName && !now.AtItsName);
}

} // namespace

/// The registration of one directory object, shared with the temporary directory of a running callback.
struct NotificationEntry : std::enable_shared_from_this<NotificationEntry>
{
  NotificationEntry(const std::string& path, SharedFolder folder, const Look& recorded)
    : Path(path), Folder(std::move(folder)), Recorded(recorded)
  {}

  const std::string Path;
  const SharedFolder Folder; ///< Never null; shared with the thread while it looks without the lock.
  Look Recorded;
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
  enum class Outcome
  {
    Registered,
    NoThread,
    NoFolder, ///< errno says why.
  };

  /// `folder` is the directory's own descriptor, or -1 where it has none. A first registration watches that folder
  /// through a descriptor of its own, and is not made where none can be had: it would watch nothing.
  Outcome Register(EntryLink& link, const std::string& path, int folder, NotificationCallback* callback);
  void Rearm(const EntryLink& link);
  void Withdraw(EntryLink& link);
  void StopNotificationThread();
  /// A forked child has none of its parent's threads, but it may have a copy of a lock that one of them held.
  void ForgetThreadInChild();

private:
  bool StartThread();
  void NotificationThread();
  void LookAtNext();
  void Deliver(NotificationEntry& entry, Common::Descriptor folder);
  void ArmNotificationEntry(NotificationEntry& entry);
  void Disarm(NotificationEntry& entry);

  Common::Mutex Guard;
  // The lock is held across a fork, so that the child's copy of the state is whole. Holding it briefly is not enough:
  // the thread can stall on a page that the fork is copying, with the lock held, until the fork ends.
  const Common::ForkHandling GuardAtFork{Guard, Common::LockRank::Notification};
  Common::Condition Changed;
  std::list<NotificationEntry*> Ring; ///< The armed entries, the next to look at first.
  std::optional<pthread_t> Thread;
  /// What the thread looks at while the lock is released. Withdrawing the entry clears the pointer, and the path and
  /// the folder are kept here rather than on the thread's stack, which a forked child would not have.
  NotificationEntry* Looking = nullptr;
  std::string LookingPath;
  SharedFolder LookingFolder;
  bool Refilled = false; ///< The ring got its first entry, which ends a pause.
  bool Stopping = false;
};

// The thread stops among the ordinary statics, while all that its callbacks and assertions use is still there. The
// state stays for the directories that are destroyed after that.
OUTLIVES_STATICS Watcher TheWatcher;
OUTLIVES_STATICS const Common::ForkHandling ThreadAtFork([] { TheWatcher.ForgetThreadInChild(); },
                                                         Common::LockRank::Notification);
const Common::ScopeExit StopAtExit([] { TheWatcher.StopNotificationThread(); });

Watcher::Outcome Watcher::Register(EntryLink& link, const std::string& path, int folder, NotificationCallback* callback)
{
  NotificationCallbackRef replaced;
  // One thread at a time uses a directory object, so its link cannot change before the lock is taken.
  SharedFolder watched;
  Look now;
  if (!link)
  {
    // Through the directory's own descriptor, since its path may already lead elsewhere.
    Common::Descriptor opened(folder < 0 ? -1 : openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!opened)
      return Outcome::NoFolder;
    watched = std::make_shared<const Common::Descriptor>(std::move(opened));
    now = LookAt(*watched, path);
  }
  const Common::ScopedLock lock(Guard);
  if (!Thread && !Stopping && !StartThread())
    return Outcome::NoThread;
  if (!link)
    link = std::make_shared<NotificationEntry>(path, std::move(watched), now);
  replaced = std::exchange(link->Callback, ShareNotificationCallback(callback));
  ArmNotificationEntry(*link);
  return Outcome::Registered;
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
  LookingFolder = next.Folder;
  Look now;
  {
    const Common::ScopedUnlock unlock(Guard);
    now = LookAt(*LookingFolder, LookingPath);
  }
  LookingFolder.reset();
  NotificationEntry* entry = std::exchange(Looking, nullptr);
  if (Stopping || !entry || !Differs(entry->Recorded, now))
    return;
  // The callback's directory is the watched folder, whatever its name leads to now. Without a descriptor to spare,
  // the change is told at a later look rather than through a directory that would have to find its folder by name.
  Common::Descriptor folder(fcntl(entry->Folder->Get(), F_DUPFD_CLOEXEC, 0));
  if (!folder)
    return;
  entry->Recorded = now;
  Disarm(*entry);
  Deliver(*entry, std::move(folder));
}

void Watcher::Deliver(NotificationEntry& entry, Common::Descriptor folder)
{
  EntryLink link = entry.shared_from_this();
  NotificationCallbackRef callback = ShareNotificationCallback(entry.Callback.get());
  const Common::ScopedUnlock unlock(Guard);
  posix_dir directory(entry.Path, std::move(folder), std::move(link));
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
    return TheWatcher.Withdraw(Notification);
  switch (TheWatcher.Register(Notification, Path, Reach(), callback))
  {
  case Watcher::Outcome::Registered:
    return;
  case Watcher::Outcome::NoThread:
    return Fail(FILE_OPEN_FAILED, PosixUnit.Here());
  case Watcher::Outcome::NoFolder:
    return SetError(MakePosixFileError(FILE_OPEN_FAILED, Path.c_str(), nullptr, PosixUnit.Here()));
  }
}

void posix_dir::RearmNotification()
{
  TheWatcher.Rearm(Notification);
}
