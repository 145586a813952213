// Fails one check and prints what came of it. The checks read their settings once, so each case needs a process.
#include <support/failing_allocation.h>

#include <common/safe_assert.h>
#include <common/safe_close.h>

#include <cerrno>
#include <csignal>
#include <string>

#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

void PrintEvent(int32_t level, uint32_t facility, uint32_t code, const char* text)
{
  std::printf("event %d %u %u %s\n", level, facility, code, text);
}

/// Fails an assertion in a child that this process watches as a debugger would.
int AssertUnderDebugger()
{
  const pid_t child = fork();
  if (child == 0)
    _exit(ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 ? Common::SafeAssertFailed("x", "f", 7) : 77);

  int status = 0;
  while (waitpid(child, &status, 0) == child && WIFSTOPPED(status))
  {
    std::puts(WSTOPSIG(status) == SIGTRAP ? "trapped" : "stopped");
    ptrace(PTRACE_CONT, child, nullptr, nullptr);
  }
  return WEXITSTATUS(status);
}

int Provoke(const std::string& what)
{
  if (what == "close")
    return Common::SafeClose(1000) == -1 && errno == EBADF;
  if (what == "fclose")
  {
    FILE* full = std::fopen("/dev/full", "w");
    std::fputs("lost", full);
    return Common::SafeFclose(full) == EOF;
  }
  if (what == "without memory")
  {
    const Testing::FailingAllocation failing;
    return Common::SafeAssertFailed("x", "f", 7);
  }
  return what == "debugged" ? AssertUnderDebugger() : Common::SafeAssertFailed(what.c_str(), "f", 7);
}

} // namespace

int main(int, char** argv)
{
  const rlimit noCoreFiles{};
  setrlimit(RLIMIT_CORE, &noCoreFiles);
  Common::SetSafeAssertEventSink(PrintEvent);
  std::printf("result %d\n", Provoke(argv[1]));
}
