// Steps into a write-back at each of its system calls in turn.
#include "fixture.h"

#include <support/trace_log.h>

#include <support/system_calls.h>

#include <set>

#include <sys/syscall.h>

namespace RegistryTesting
{
namespace
{

using Calls = std::vector<int>;

const std::vector<int> FileCalls = {
  SYS_openat, SYS_read,   SYS_write,    SYS_fcntl,  SYS_newfstatat, SYS_fstat, SYS_mknodat, SYS_fchown, SYS_fchownat,
  SYS_fchmod, SYS_unlink, SYS_unlinkat, SYS_rename, SYS_renameat,   SYS_link,  SYS_linkat,  SYS_fsync,  SYS_getdents64};

/// Releases the key, and runs `intervene` before call number `step` of that, counted from 1. Unless it returns 0, the
/// call fails with its result. Returns all the calls, or nothing where the kernel cannot do this.
std::optional<Calls> Release(Key& key, size_t step, const std::function<int()>& intervene)
{
  const auto calls = Testing::Supervise(
    FileCalls, [&] { key.reset(); },
    [&](const Testing::Calls& soFar) { return soFar.size() == step ? intervene() : 0; });
  if (!calls)
    return std::nullopt;
  Calls numbers;
  for (const Testing::Call& call : *calls)
    numbers.push_back(call.Number);
  return numbers;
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
        GTEST_SKIP() << Testing::NoSupervision;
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
        std::erase_if(*calls, [](int call) { return call != SYS_fsync && call != SYS_rename && call != SYS_renameat; });
        EXPECT_EQ(*calls, (Calls{SYS_fsync, SYS_renameat, SYS_fsync}));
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
      GTEST_SKIP() << Testing::NoSupervision;
    EXPECT_EQ(TextsOf(*K()).size(), inTime ? 2U : 1U) << step;
  }
}

} // namespace
} // namespace RegistryTesting
