#include <common/thread.h>

#include "cancellable.h"

#include <common/condition.h>
#include <common/fork.h>
#include <common/source_unit.h>

#include <atomic>
#include <csignal>
#include <optional>
#include <utility>

namespace Common
{
namespace
{

constexpr SourceUnit Unit{"core/common/unix/thread_unix"};

constexpr uint32_t NormalLevel = 2;

/// Cancellation can strike at any instruction in here, so this frame must have nothing to clean up.
CANCELLABLE_ANYWHERE uint32_t RunCancellable(Thread::Routine routine, void* argument)
{
  pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
  const uint32_t exitCode = routine(argument);
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  return exitCode;
}

/// A thread's priority within the bounds of its policy.
struct Scheduling
{
  int Policy = 0;
  sched_param Parameters{};

  int Min() const { return sched_get_priority_min(Policy); }
  int Max() const { return sched_get_priority_max(Policy); }
  int Mid() const { return (Min() + Max()) / 2; }
};

std::optional<Scheduling> ReadScheduling(pthread_t thread, int assertionLine)
{
  Scheduling scheduling;
  if (!Unit.Assert(pthread_getschedparam(thread, &scheduling.Policy, &scheduling.Parameters) == 0, "false",
                   assertionLine))
    return std::nullopt;
  return scheduling;
}

} // namespace

struct Thread::ThreadData
{
  ThreadData(Routine routine, void* argument) : Run(routine), Argument(argument) {}

  // AddressSanitizer does not notice a cancellation, and would leave this frame poisoned.
  [[gnu::no_sanitize_address]] static void* ThreadBody(void* self)
  {
    auto& data = *static_cast<ThreadData*>(self);
    {
      // The creator holds the mutex until Handle is stored.
      const ScopedLock started(data.Guard);
    }
    const uint32_t exitCode = RunCancellable(data.Run, data.Argument);
    data.ExitCode = exitCode;
    data.Finish();
    return reinterpret_cast<void*>(uintptr_t{exitCode});
  }

  /// Announces the end of the thread and drops its reference, once.
  void Finish()
  {
    {
      const ScopedLock lock(Guard);
      if (Finished.exchange(true))
        return;
      Changed.NotifyAll();
    }
    Release();
  }

  /// A thread can be joined only once, so later callers wait for the first. It cannot join itself at all.
  void Join()
  {
    if (Handle == pthread_self())
      return Detach();

    const ScopedLock lock(Guard);
    Changed.Wait(Guard, INFINITE, [&] { return !Joining; });
    if (!Handle)
      return;
    Joining = true;
    {
      const ScopedUnlock unlock(Guard);
      pthread_join(Handle, nullptr);
    }
    Joining = false;
    Handle = 0;
    Changed.NotifyAll();
    // A cancelled thread never got to do this itself.
    Finish();
  }

  void Detach()
  {
    const ScopedLock lock(Guard);
    if (Handle && !Joining)
      pthread_detach(Handle.exchange(0));
  }

  void Release()
  {
    if (--References == 0)
      delete this;
  }

  std::atomic<pthread_t> Handle = 0;
  Mutex Guard;
  Condition Changed;
  std::atomic<int64_t> References = 2; ///< The object's and the thread's, and later that of Orphans.
  const Routine Run;
  void* const Argument;
  std::atomic<uint32_t> ExitCode = 0xFFFFFFFF;
  std::atomic<bool> Finished = false;
  bool Cancelled = false;
  bool Joining = false;
  std::atomic<bool> Orphaned = false;
  ThreadData* NextOrphan = nullptr;
};

/// The threads that were left to JoinLater. Destructors add them, so the list needs no memory of its own.
class Thread::Orphans
{
public:
  ~Orphans()
  {
    while (ThreadData* orphan = Take(false))
      Bury(*orphan);
  }

  void Adopt(ThreadData& thread)
  {
    while (ThreadData* orphan = Take(true))
      Bury(*orphan);
    ++thread.References;
    const ScopedLock lock(Guard);
    thread.NextOrphan = std::exchange(First, &thread);
  }

  static Orphans Instance;

private:
  /// A forked child has none of them, and its exit must not wait for them.
  void ForgetInChild() { First = nullptr; }

  ThreadData* Take(bool onlyFinished)
  {
    const ScopedLock lock(Guard);
    ThreadData** link = &First;
    while (*link && onlyFinished && !(*link)->Finished)
      link = &(*link)->NextOrphan;
    return *link ? std::exchange(*link, (*link)->NextOrphan) : nullptr;
  }

  static void Bury(ThreadData& orphan)
  {
    orphan.Join();
    orphan.Release(); // NOLINT(clang-analyzer-cplusplus.NewDelete): this reference keeps it through Join.
  }

  Mutex Guard;
  const ForkHandling GuardAtFork{Guard, LockRank::Orphans};
  const ForkHandling OrphansAtFork{[] { Instance.ForgetInChild(); }, LockRank::Orphans};
  ThreadData* First = nullptr;
};

JOINS_THREADS_AT_EXIT Thread::Orphans Thread::Orphans::Instance;

Thread::Thread(Routine routine, void* argument) : Data(new ThreadData(routine, argument))
{
  const ScopedLock lock(Data->Guard);
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_t handle = 0;
  const int result = pthread_create(&handle, nullptr, ThreadData::ThreadBody, Data);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);

  if (Unit.Assert(result == 0, "!\"pthread_create failed\"", 115))
    Data->Handle = handle;
  else
    --Data->References;
}

Thread::~Thread()
{
  if (!Unit.Assert(!GetHandle() || Data->Orphaned, "!Data->Handle && \"Wait() not called for destroying thread.\"",
                   126))
    Data->Detach();
  Data->Release();
}

void Thread::Wait()
{
  Unit.Assert(!IsCurrent(), "Data->Handle != pthread_self()", 163);
  Data->Join();
}

bool Thread::Wait(uint32_t milliseconds)
{
  {
    const ScopedLock lock(Data->Guard);
    if (!Data->Changed.Wait(Data->Guard, milliseconds, [&] { return Data->Finished.load(); }))
      return false;
  }
  Wait();
  return true;
}

void Thread::Terminate()
{
  if (IsCurrent())
  {
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    Data->Finish();
    pthread_exit(nullptr);
  }
  {
    const ScopedLock lock(Data->Guard);
    if (Data->Finished || !Data->Handle)
      return;
    if (!std::exchange(Data->Cancelled, true))
      pthread_cancel(Data->Handle);
  }
  Wait();
}

pthread_t Thread::GetHandle() const
{
  return Data->Handle;
}

void Thread::SetPriority(uint32_t level)
{
  Unit.Assert(GetHandle() != 0, "Data->Handle", 263);
  const ScopedLock lock(Data->Guard);
  if (Data->Finished || !Data->Handle)
    return;
  if (auto scheduling = ReadScheduling(Data->Handle, 226); scheduling && level <= 3)
  {
    const int priorities[] = {scheduling->Min(), scheduling->Mid() - 1, scheduling->Mid(), scheduling->Max()};
    scheduling->Parameters.sched_priority = priorities[level];
    pthread_setschedparam(Data->Handle, scheduling->Policy, &scheduling->Parameters);
  }
}

uint32_t Thread::GetPriority() const
{
  Unit.Assert(GetHandle() != 0, "Data->Handle", 272);
  const ScopedLock lock(Data->Guard);
  if (Data->Finished || !Data->Handle)
    return NormalLevel;
  const auto scheduling = ReadScheduling(Data->Handle, 255);
  if (!scheduling)
    return NormalLevel;
  const int priority = scheduling->Parameters.sched_priority;
  return priority <= scheduling->Min() ? 0 : priority < scheduling->Mid() ? 1 : priority < scheduling->Max() ? 2 : 3;
}

uint32_t Thread::GetExitCode() const
{
  return Data->ExitCode;
}

bool Thread::IsCurrent() const
{
  return GetHandle() == pthread_self();
}

void Thread::JoinLater()
{
  if (!Data->Orphaned.exchange(true))
    Orphans::Instance.Adopt(*Data);
}

} // namespace Common
