/*
 * Starts child processes, waits for them with or without a time limit, and inspects the threads
 * and descriptors of its own process. WaitForChild reduces each end to one number, on which Run,
 * RunAs and ForkWhileBusy rely. Eventually is the polling loop behind the waits that may give up.
 */
#include "process.h"

#include "files.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Testing
{
namespace
{

size_t CountEntries(const char* directory)
{
  return std::distance(std::filesystem::directory_iterator(directory), {});
}

} // namespace

Outcome Run(const std::vector<std::string>& command)
{
  // Borrows the strings of the command, which must name at least the program.
  std::vector<char*> arguments;
  arguments.reserve(command.size() + 1);
  for (const std::string& word : command)
    arguments.push_back(const_cast<char*>(word.c_str()));
  arguments.push_back(nullptr);

  // Output goes to files, so the child cannot block on a full pipe and the parent may wait for its
  // end before reading.
  const TempDir capture;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (capture / "out").c_str(), O_WRONLY | O_CREAT, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (capture / "err").c_str(), O_WRONLY | O_CREAT, 0600);
  pid_t child = 0;
  const int error = posix_spawnp(&child, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0)
    throw std::system_error(error, std::generic_category(), command[0]);

  const int status = WaitForChild(child);
  return {status, ReadFile(capture / "out"), ReadFile(capture / "err")};
}

int WaitForChild(pid_t child)
{
  int status = 0;
  if (TEMP_FAILURE_RETRY(waitpid(child, &status, 0)) < 0)
    throw std::system_error(errno, std::generic_category(), "waitpid");
  // A signal maps to 128 and its number, as in a shell: SIGKILL gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool EndsInTime(pid_t child)
{
  const bool ended = Eventually([&] { return waitpid(child, nullptr, WNOHANG) == child; });
  if (!ended)
  {
    // The child is reaped either way, so the caller must not wait for it again.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  return ended;
}

pid_t StartAs(uid_t uid, const std::function<bool()>& act)
{
  // Otherwise the child inherits a copy of unwritten output, which could then appear twice.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child != 0)
    return child;
  const gid_t none[] = {static_cast<gid_t>(uid)};
  // The groups change before the user, because giving up the user ID also gives up the right to
  // change them. _exit then skips the exit handlers of the test program.
  const bool became = setgroups(1, none) == 0 && setresgid(uid, uid, uid) == 0 && setresuid(uid, uid, uid) == 0;
  _exit(became && act() ? 0 : 1);
}

bool RunAs(uid_t uid, const std::function<bool()>& act)
{
  const pid_t child = StartAs(uid, act);
  // A failed fork gives -1, for which waitpid would wait for any child.
  return child > 0 && WaitForChild(child) == 0;
}

bool Eventually(const std::function<bool()>& holds)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PatienceMs);
  // The condition is tested at least once, and the deadline is looked at only after it failed.
  while (!holds())
  {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool IsSleeping(pid_t thread)
{
  std::string status;
  std::getline(std::ifstream("/proc/self/task/" + std::to_string(thread) + "/stat"), status);
  // The line reads like "4711 (name) S 1 ...". Searching with the parenthesis finds the state
  // behind a name that contains spaces. A thread that does not exist leaves the line empty, hence
  // false.
  return status.find(") S ") != std::string::npos;
}

ForkTally ForkWhileBusy(int threads, const std::function<void()>& busy, const std::function<int()>& inChild, int forks,
                        std::chrono::milliseconds deadline, int enoughHangs)
{
  // Leaving the function, even by an exception, asks the workers to stop and joins them.
  std::vector<std::jthread> workers;
  std::atomic<int> started = 0;
  for (int thread = 0; thread < threads; ++thread)
  {
    workers.emplace_back([&](const std::stop_token& stop) {
      for (++started; !stop.stop_requested();)
        busy();
    });
  }
  // No fork happens before every worker has started.
  while (started < threads)
    std::this_thread::yield();

  ForkTally tally;
  // Each hang costs the whole deadline, so enough of them end the run early.
  for (; tally.Forks < forks && tally.Hangs < enoughHangs; ++tally.Forks)
  {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
      throw std::system_error(errno, std::generic_category(), "fork");
    // Only the forking thread exists in the child. std::exit also runs the exit handlers and
    // static destructors, so a hang there counts too.
    if (child == 0)
      std::exit(inChild());

    // A descriptor of the child ends the wait as soon as it ends.
    const int ended = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    pollfd wait = {.fd = ended, .events = POLLIN, .revents = 0};
    const bool inTime = ended >= 0 && TEMP_FAILURE_RETRY(poll(&wait, 1, static_cast<int>(deadline.count()))) == 1;
    if (ended >= 0)
      close(ended);
    if (!inTime)
    {
      ++tally.Hangs;
      kill(child, SIGKILL);
    }
    // The wait comes first in the condition because it must reap every child. One killed above
    // ends with 137 but counts as a hang, not as a failure.
    if (WaitForChild(child) != 0 && inTime)
      ++tally.Failures;
  }
  return tally;
}

size_t CountOpenDescriptors()
{
  // Includes the descriptor that the iterator itself opens, which cancels out when two counts are
  // compared.
  return CountEntries("/proc/self/fd");
}

size_t CountThreads()
{
  return CountEntries("/proc/self/task");
}

} // namespace Testing
