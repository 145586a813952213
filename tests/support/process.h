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
/// Whether a child process ends while Eventually waits; one that does not is killed. Either way it is reaped.
bool EndsInTime(pid_t child);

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

/// What came of forking while other threads were busy.
struct ForkTally
{
  int Forks = 0;
  int Hangs = 0;    ///< Children that had not ended by the deadline, and were killed.
  int Failures = 0; ///< Children that ended with another status than 0.
};

/// How many children a test of ForkWhileBusy makes.
inline constexpr int ForksWhileBusy = 300;

// The address sanitizer's leak check at a child's exit waits for the sanitizer's own allocator lock, which a thread of
// the parent may have held at the fork.
#ifdef __SANITIZE_ADDRESS__
#define SKIP_UNDER_ADDRESS_SANITIZER()                                                                                 \
  GTEST_SKIP() << "The address sanitizer hangs at the exit of a child forked while other threads allocate."
#else
#define SKIP_UNDER_ADDRESS_SANITIZER() static_cast<void>(0)
#endif

/// Runs `busy` over and over in `threads` threads, and meanwhile forks `forks` children one after another. Each child
/// runs `inChild` and leaves by exit() with its result. Forking stops early after `enoughHangs` hangs, since each costs
/// the whole deadline.
ForkTally ForkWhileBusy(int threads, const std::function<void()>& busy, const std::function<int()>& inChild, int forks,
                        std::chrono::milliseconds deadline, int enoughHangs = 5);

size_t CountOpenDescriptors();
size_t CountThreads();

} // namespace Testing
