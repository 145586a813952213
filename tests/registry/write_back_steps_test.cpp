// Steps into a write-back at each of its system calls in turn.
#include "fixture.h"

#include <support/trace_log.h>

#include <common/owned.h>

#include <future>
#include <optional>
#include <set>
#include <thread>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace RegistryTesting
{
namespace
{

using Calls = std::vector<int>;

constexpr uint32_t FileCalls[] = {SYS_openat, SYS_read,    SYS_write,  SYS_fcntl,     SYS_newfstatat,
                                  SYS_fstat,  SYS_mknodat, SYS_fchown, SYS_fchmod,    SYS_unlink,
                                  SYS_rename, SYS_link,    SYS_fsync,  SYS_getdents64};

/// From now on the kernel asks the returned descriptor about each of this thread's FileCalls.
int SuperviseThisThread()
{
  std::vector<sock_filter> filter = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
  for (const uint32_t call : FileCalls)
  {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 1));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog program = {static_cast<uint16_t>(filter.size()), filter.data()};
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  return static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

constexpr char NoSupervision[] = "this kernel does not let a thread's system calls be supervised";

/// Releases the key, and runs `intervene` before call number `step` of that, counted from 1. Unless it returns 0, the
/// call fails with its result. Returns all the calls, or nothing where the kernel cannot do this.
std::optional<Calls> Release(Key& key, size_t step, const std::function<int()>& intervene)
{
  std::promise<int> listening;
  const std::jthread worker([&] {
    listening.set_value(SuperviseThisThread());
    key.reset();
  });
  const Descriptor listener(listening.get_future().get());
  if (!listener)
    return std::nullopt;

  Calls calls;
  for (pollfd event = {listener.Get(), POLLIN, 0}; poll(&event, 1, -1) == 1 && (event.revents & POLLIN);)
  {
    seccomp_notif request = {};
    if (ioctl(listener.Get(), SECCOMP_IOCTL_NOTIF_RECV, &request) != 0)
      continue;
    calls.push_back(request.data.nr);
    seccomp_notif_resp answer = {request.id, 0, calls.size() == step ? -intervene() : 0, 0};
    if (answer.error == 0)
      answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ioctl(listener.Get(), SECCOMP_IOCTL_NOTIF_SEND, &answer);
  }
  return calls;
}

TEST_F(Registry, AFailureOfAnyStepLeavesTheOldContentAndATraceOrElseTheNew)
{
  const std::pair<std::string, Texts> cases[] = {
    {KeyXml("K", ValueXml("Old", "0")), {{"Old", "0"}, {"New", "1"}}},
    {"damaged", {{"New", "1"}}},
    {"", {{"New", "1"}}},
  };
  std::set<std::string> assertions;
  for (const auto& [old, updated] : cases)
  {
    // The first round fails nothing, and counts the steps.
    size_t steps = 0;
    for (size_t round = 0; round <= steps; ++round)
    {
      SCOPED_TRACE(old + ", round " + std::to_string(round));
      for (const std::string& name : FilesInBase())
        std::filesystem::remove(Base / name);
      if (!old.empty())
        WriteFile(File(), old);
      Key key = K();
      Set(*key, "New", "1");

      const TraceLog log;
      auto calls = Release(key, round, [] { return EIO; });
      if (!calls)
        GTEST_SKIP() << NoSupervision;
      assertions.merge([](const Names& all) { return std::set(all.begin(), all.end()); }(TakeAssertions()));

      for (const std::string& name : FilesInBase())
        EXPECT_THAT(name, testing::AnyOf("K.config", "K.config.damaged"));
      if ((std::filesystem::exists(File()) ? ReadFile(File()) : "") == old)
        EXPECT_THAT(log.Records(), testing::ElementsAre(testing::Field(&TraceRecord::Level, 4)));
      else
      {
        EXPECT_EQ(TextsOf(*K()), updated);
        EXPECT_EQ(std::filesystem::exists(File() + ".damaged"), old == "damaged");
      }

      if (round == 0)
      {
        steps = calls->size();
        std::erase_if(*calls, [](int call) { return call != SYS_fsync && call != SYS_rename; });
        EXPECT_EQ(*calls, (Calls{SYS_fsync, SYS_rename, SYS_fsync}));
      }
    }
  }
  EXPECT_THAT(assertions, testing::UnorderedElementsAre(testing::HasSubstr("tmpFile.get()"),
                                                        testing::HasSubstr("!\"tmpFile->Bad()\"")));
}

TEST_F(Registry, AFirstWriterKeepsWhatAnotherCommitsBeforeItHasAFile)
{
  bool inTime = true;
  for (size_t step = 1; inTime; ++step)
  {
    std::filesystem::remove(File());
    WriteFile(Base / "theirs", KeyXml("K", ValueXml("Theirs", "2")));
    Key key = K();
    Set(*key, "Ours", "1");
    inTime = false;
    const auto commitTheirs = [&] {
      inTime = link((Base / "theirs").c_str(), File().c_str()) == 0;
      return 0;
    };
    if (!Release(key, step, commitTheirs))
      GTEST_SKIP() << NoSupervision;
    EXPECT_EQ(TextsOf(*K()).size(), inTime ? 2U : 1U) << step;
  }
}

} // namespace
} // namespace RegistryTesting
