// Threads that stay out of the host's way: they start with every signal blocked.
//
//   Common::Thread worker([](void* job) { return static_cast<Job*>(job)->Run(); }, &job);
//   worker.Wait();
#pragma once

#include <common/types.h>

#include <pthread.h>

namespace Common
{

class ThreadAccessor
{
public:
  virtual ~ThreadAccessor() = default;

  /// Joins the thread. A thread must not wait for itself.
  virtual void Wait() = 0;
  /// Joins the thread if it finishes in time, and returns whether it did.
  [[nodiscard]] virtual bool Wait(uint32_t milliseconds) = 0;
  /// Cancels the thread wherever it is, and joins it. A last resort: the routine must be able to bear that. A wait of
  /// an Event or a Condition leaves what it waits on whole, and ends also a routine that defers cancellation meanwhile.
  virtual void Terminate() = 0;
  /// 0 when the thread could not be started, or has been joined.
  virtual pthread_t GetHandle() const = 0;
  /// Levels go from 0, the lowest priority of the thread's scheduling policy, to 3, the highest.
  virtual void SetPriority(uint32_t level) = 0;
  virtual uint32_t GetPriority() const = 0;
  /// What the routine returned; all ones until it has.
  virtual uint32_t GetExitCode() const = 0;
};

class Thread final : public ThreadAccessor
{
public:
  using Routine = uint32_t (*)(void* argument);

  /// Starts the thread at once. Failing to is a safe assertion, and leaves GetHandle() at 0.
  Thread(Routine routine, void* argument);
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  /// Call Wait or JoinLater first.
  ~Thread() override;

  void Wait() override;
  [[nodiscard]] bool Wait(uint32_t milliseconds) override;
  void Terminate() override;
  pthread_t GetHandle() const override;
  void SetPriority(uint32_t level) override;
  uint32_t GetPriority() const override;
  uint32_t GetExitCode() const override;

  /// Whether the caller is this thread.
  bool IsCurrent() const;
  /// For an owner that cannot wait, because it is being destroyed on this very thread. The thread must be about to
  /// end: it is joined at the latest when the module is unloaded, so that it never runs on in unmapped code.
  void JoinLater();

private:
  struct ThreadData;
  class Orphans;

  ThreadData* const Data; ///< Shared with the running thread.
};

} // namespace Common
