// Safe assertions and safe close, under each of their settings.
#include <support/files.h>
#include <support/process.h>

#include <gmock/gmock.h>

#include <csignal>

namespace
{

using namespace Testing;
using testing::ContainsRegex;
using testing::EndsWith;
using testing::StartsWith;

const std::string Message = "Assertion failed: x, file f, line 7\n";
constexpr int Aborted = 128 + SIGABRT;

Outcome Probe(const std::string& what, const std::vector<std::string>& settings = {})
{
  std::vector<std::string> command{"env", "-uKORVANE_SAFE_ASSERT", "-uKORVANE_SAFE_ASSERT_LOGFILE",
                                   "-uKORVANE_SAFE_CLOSE"};
  command.insert(command.end(), settings.begin(), settings.end());
  command.insert(command.end(), {CHECK_PROBE, what});
  return Run(command);
}

TEST(SafeAssert, ByDefaultLogsAndSendsTheMessageAndTheStack)
{
  const Outcome run = Probe("x", {"KORVANE_SAFE_ASSERT_LOGFILE=stdout"});
  ASSERT_THAT(run.Errors, StartsWith(Message));
  const std::string stack = run.Errors.substr(Message.size());
  EXPECT_THAT(stack, ContainsRegex(R"(libc\.so\.6 +\( __libc_start_main {23}  \+ 0x[0-9a-f]+ *\)  \[0x)"));
  EXPECT_EQ(run.Output, "event 5 0 27 " + Message + "event 5 0 27 " + stack + "result 1\n");
}

TEST(SafeAssert, DoesWhatItsSettingSays)
{
  const struct
  {
    std::string Setting;
    int Status;
    std::string Output;
    std::string Errors;
  } cases[] = {
    {"log", 0, "result 1\n", Message},
    {"event  debug", 0, "event 5 0 27 " + Message + "result 1\n", ""},
    {"break msgbox", 0, "result 1\n", ""},
    {"0x24", Aborted, "", Message},
    {"24", Aborted, "", Message},
    {"abort", Aborted, "", ""},
    {"log bogus abort", 0, "result 0\n", ""},
    {"40x1", 0, "result 0\n", ""},
    {"0x0", 0, "result 0\n", ""},
  };
  for (const auto& c : cases)
  {
    const Outcome run = Probe("x", {"KORVANE_SAFE_ASSERT=" + c.Setting});
    EXPECT_EQ(std::tie(run.Status, run.Output, run.Errors), std::tie(c.Status, c.Output, c.Errors)) << c.Setting;
  }
}

TEST(SafeAssert, LogsWhereItIsToldEvenWhenItAborts)
{
  const auto logTo = [](const std::string& target, const std::string& setting = "log") {
    return Probe("x", {"KORVANE_SAFE_ASSERT=" + setting, "KORVANE_SAFE_ASSERT_LOGFILE=" + target});
  };
  const TempDir dir;
  EXPECT_EQ(logTo(dir / "log").Errors, "");
  EXPECT_EQ(logTo(dir / "log", "log abort").Status, Aborted);
  EXPECT_EQ(ReadFile(dir / "log"), Message + Message);

  EXPECT_EQ(logTo("stdout").Output, Message + "result 1\n");
  EXPECT_EQ(logTo(dir / "missing/log").Errors, Message);
  EXPECT_EQ(logTo("/dev/full").Status, 0);
}

TEST(SafeAssert, CutsALongMessage)
{
  EXPECT_EQ(Probe(std::string(600, 'x'), {"KORVANE_SAFE_ASSERT=log"}).Errors.size(), 539U + 1);
}

TEST(SafeAssert, BreaksIntoAnAttachedDebuggerInsteadOfAborting)
{
  const Outcome run = Probe("debugged", {"KORVANE_SAFE_ASSERT=break abort"});
  if (run.Output.ends_with("result 77\n"))
    GTEST_SKIP() << "This machine forbids ptrace.";
  EXPECT_EQ(run.Output, "trapped\nresult 0\n");
}

TEST(SafeClose, ReactsAsItsSettingSays)
{
  for (const char* what : {"close", "fclose"})
  {
    EXPECT_EQ(Probe(what).Status, Aborted) << what;
    EXPECT_EQ(Probe(what, {"KORVANE_SAFE_CLOSE=do abort"}).Status, Aborted) << what;
    EXPECT_THAT(Probe(what, {"KORVANE_SAFE_CLOSE="}).Output, EndsWith("result 1\n")) << what;
    EXPECT_EQ(Probe(what, {"KORVANE_SAFE_CLOSE=abort break"}).Status, 128 + SIGTRAP) << what;
  }
}

} // namespace
