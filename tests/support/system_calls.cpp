/*
 * Lets one thread decide the fate of another's system calls through seccomp user notification. The
 * worker installs a filter on itself, hands the listening descriptor over through a promise and
 * runs the work. The calling thread then records each watched call while it is held in the kernel,
 * and answers it, until the worker ends.
 */
#include "system_calls.h"

#include <common/owned.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Testing
{
namespace
{

/// From now on the kernel asks the returned descriptor about each of this thread's `watched` calls.
int SuperviseThisThread(const std::vector<int>& watched)
{
  // The program loads the call's number and compares it with each watched one: a match falls
  // through to the notifying return, a mismatch skips that one instruction. Two watched calls make
  // 1 + 2 * 2 + 1 = 6 instructions.
  std::vector<sock_filter> filter = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
  for (const int call : watched)
  {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call), 0, 1));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog program = {static_cast<uint16_t>(filter.size()), filter.data()};
  // Without this the kernel refuses a filter from an unprivileged thread.
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  return static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

/// Where the descriptor `number` of a thread leads, or nothing when it has none of that number.
std::string TargetOf(pid_t thread, uint64_t number)
{
  // The first argument may be no descriptor at all. AT_FDCWD, for one, is negative and arrives
  // here as a huge number.
  if (number > INT32_MAX)
    return {};
  std::error_code error;
  const auto target =
    std::filesystem::read_symlink("/proc/" + std::to_string(thread) + "/fd/" + std::to_string(number), error);
  return error ? std::string() : target.string();
}

} // namespace

std::string TextAt(uint64_t address)
{
  constexpr uint64_t page = 4096;
  const Common::Descriptor memory(open("/proc/self/mem", O_RDONLY | O_CLOEXEC));
  std::string text;
  for (char chunk[256];;)
  {
    // A read that reaches into an unmapped page would fail as a whole.
    const size_t room = std::min<uint64_t>(sizeof(chunk), page - address % page);
    const ssize_t read = pread(memory.Get(), chunk, room, static_cast<off_t>(address));
    if (read <= 0)
      return text;
    const auto* end = static_cast<const char*>(std::memchr(chunk, 0, read));
    text.append(chunk, end ? end - chunk : read);
    if (end)
      return text;
    // From 0x1FF0 the first read takes the 16 bytes left in the page, and the next starts at
    // 0x2000 with room for all 256.
    address += read;
  }
}

std::optional<Calls> Supervise(const std::vector<int>& watched, const std::function<void()>& work,
                               const std::function<int(const Calls& calls)>& answer)
{
  std::promise<int> listening;
  std::exception_ptr thrown;
  const std::jthread worker([&] {
    listening.set_value(SuperviseThisThread(watched));
    try
    {
      work();
    }
    catch (...)
    {
      thrown = std::current_exception();
    }
  });
  // Declared after the worker, so closed before the worker is joined. Should `answer` throw, calls
  // still held then fail with ENOSYS, and the join can finish.
  const Common::Descriptor listener(listening.get_future().get());
  if (!listener)
    return std::nullopt;

  // The listener hangs up when the thread has ended.
  Calls calls;
  for (pollfd event = {listener.Get(), POLLIN, 0}; poll(&event, 1, -1) == 1 && (event.revents & POLLIN);)
  {
    // The kernel rejects a request structure that is not zeroed.
    seccomp_notif request = {};
    if (ioctl(listener.Get(), SECCOMP_IOCTL_NOTIF_RECV, &request) != 0)
      continue;
    // The link has to be read before the answer goes out, since the call may be the one that
    // closes the descriptor.
    calls.push_back({request.data.nr, TargetOf(static_cast<pid_t>(request.pid), request.data.args[0])});
    std::ranges::copy(request.data.args, calls.back().Arguments.begin());
    // The kernel wants the errno negated, so EIO goes out as -5. Zero means no failure, and the
    // flag below then lets the real call run.
    seccomp_notif_resp response = {request.id, 0, answer ? -answer(calls) : 0, 0};
    if (response.error == 0)
      response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ioctl(listener.Get(), SECCOMP_IOCTL_NOTIF_SEND, &response);
  }
  if (thrown)
    std::rethrow_exception(thrown);
  return calls;
}

} // namespace Testing
