// An automatic-reset event for one waiter. Unlike Common::Event it wakes with its lock released, which saves two thread
// switches whenever the waiter runs at once. In return it must outlive every Set, not only the wait.
#pragma once

#include <common/condition.h>

namespace Network
{

class ReaderEvent
{
public:
  void Set()
  {
    {
      const Common::ScopedLock lock(Guard);
      Signaled = true;
    }
    Changed.NotifyOne();
  }

  void Wait()
  {
    const Common::ScopedLock lock(Guard);
    Changed.Wait(Guard, Common::INFINITE, [&] { return Signaled; });
    Signaled = false;
  }

private:
  Common::Mutex Guard;
  Common::Condition Changed;
  bool Signaled = false;
};

} // namespace Network
