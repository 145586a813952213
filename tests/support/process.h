// Other processes, and what this one holds.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace Testing
{

/// How long a test waits for what must happen. Only a failing test ever waits that long.
inline constexpr uint32_t PatienceMs = 60'000;

struct Outcome
{
  int Status; ///< The exit status, or 128 plus the number of the signal that ended it.
  std::string Output;
  std::string Errors;
};

/// Runs a program from PATH to its end. Begin the command with "env" to change its environment.
Outcome Run(const std::vector<std::string>& command);

/// Waits for a child process and returns its status as in Outcome.
int WaitForChild(pid_t child);

/// Polls for what has no event to wait on. Returns false when patience runs out.
[[nodiscard]] bool Eventually(const std::function<bool()>& holds);

/// Whether a thread of this process, named by its gettid(), is blocked in the kernel. One that has ended is not.
bool IsSleeping(pid_t thread);

/// A user that no test's files belong to, played by a child that StartAs makes.
inline constexpr uid_t OtherUser = 4321;

/// Forks a child that becomes `uid` (its group too, and nothing more) with setresuid, runs `act` and leaves by
/// _exit: 0 when `act` returned true. Only root can do this; -1 where it could not fork.
pid_t StartAs(uid_t uid, const std::function<bool()>& act);
/// StartAs, and waits for the child: whether `act` returned true.
bool RunAs(uid_t uid, const std::function<bool()>& act);

size_t CountOpenDescriptors();
size_t CountThreads();

} // namespace Testing
