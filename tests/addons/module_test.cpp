// Real modules, loaded by the stand-in host.
#include <support/agent.h>
#include <support/files.h>
#include <support/process.h>
#include <support/sandbox.h>
#include <support/tls_library.h>

#include <gmock/gmock.h>

namespace
{

using namespace Testing;
using testing::HasSubstr;

TEST(Module, TheRealOneLoadsAndExportsLoadAddonsAlone)
{
  EXPECT_EQ(Testing::Run({"nm", "--dynamic", "--defined-only", "--just-symbols", REAL_MODULE}).Output, "LoadAddons\n");
  const Outcome run = Testing::Run({HOST, REAL_MODULE, "--no-such-option"});
  EXPECT_THAT(run.Errors, HasSubstr("module loaded"));
  EXPECT_EQ(run.Status, 2) << run.Errors;
}

TEST(Module, RunsItsTriggersBeforeTheFactoryAndKeepsThemUntilItIsUnloaded)
{
  const Outcome run = Testing::Run({HOST, SAMPLE_MODULE, "nothing"});
  EXPECT_EQ(run.Output, "first loaded\nsecond loaded\nfactory\nfirst destroyed\nsecond destroyed\n");
  EXPECT_EQ(run.Status, 0) << run.Errors;
}

TEST(Module, TracesAndAssertionsReachTheHostsTracer)
{
  const Outcome run = Testing::Run({"env", "KORVANE_HOST_TRACE_LEVEL=1", HOST, SAMPLE_MODULE, "trace"});
  EXPECT_EQ(run.Errors, "module loaded: sample\n"
                        "trace 1 (3:9): \u00E9\n"
                        "trace 4: 0x30002 refused (sample:34, Run)\n"
                        "trace 5 (0:27): Assertion failed: sane, file sample, line 56\n");
  EXPECT_EQ(run.Status, 0);
}

TEST(Module, TheHostCatchesWhatItThrows)
{
  const Outcome run = Testing::Run({HOST, SAMPLE_MODULE, "throw"});
  EXPECT_EQ(run.Errors,
            "module loaded: sample\n"
            "korvane-host: 0x40011 The file or directory does not exist. (sample:12, Run)\n"
            "  because 0xFFF1 No such file or directory [code: 2] (core/common/error:346, AddPosixError)\n");
  EXPECT_EQ(run.Status, 1);
}

TEST(Module, TheHostShowsTheControlCharactersOfReceivedTextsEscaped)
{
  const Outcome run = Testing::Run({HOST, SAMPLE_MODULE, "received"});
  EXPECT_EQ(run.Errors, "module loaded: sample\n"
                        "trace 4 (3:9): named \\x1B[2J\\x0D\\u009B\n"
                        "korvane-host: 0x1 a\\x1B[2J\\x0Db\\x08\\x7F\\u009B [p\\x0A: c\\x1B] (f\\x0D:0, ?)\n");
  EXPECT_EQ(run.Status, 1);
}

TEST(Module, TheHostTakesATraceLevelThatIsNoNumberOrTooLargeAsTheDefault)
{
  const std::string fromLevel4 = "trace 4: 0x30002 refused (sample:34, Run)\n"
                                 "trace 5 (0:27): Assertion failed: sane, file sample, line 56\n";
  const std::string fromLevel1 = "trace 1 (3:9): \u00E9\n" + fromLevel4;
  const struct
  {
    const char* Level;
    std::string Traced;
  } cases[] = {
    {"1", fromLevel1},
    {"4", fromLevel4},
    {"", fromLevel4},
    {"abc", fromLevel4},
    {"1x", fromLevel4},
    {"+1", fromLevel1},
    {"2147483648", fromLevel4},
    {"4294967297", fromLevel4},
    {"-2147483649", fromLevel4},
    {"99999999999999999999", fromLevel4},
  };
  for (const auto& c : cases)
  {
    const Outcome run =
      Testing::Run({"env", std::string("KORVANE_HOST_TRACE_LEVEL=") + c.Level, HOST, SAMPLE_MODULE, "trace"});
    EXPECT_EQ(run.Errors, "module loaded: sample\n" + c.Traced) << c.Level;
  }
}

TEST(Module, TheHostSaysWhenAModuleHasNoEntryPoint)
{
  const Outcome run = Testing::Run({HOST, NULL_ENTRY_MODULE});
  EXPECT_EQ(run.Errors,
            "korvane-host: " + std::string(NULL_ENTRY_MODULE) + " has no entry point: its LoadAddons is 0\n");
  EXPECT_EQ(run.Status, 1);
  EXPECT_THAT(Testing::Run({HOST, "/nonexistent/module.so"}).Errors, HasSubstr("No such file or directory"));
}

TEST(Module, KnowsItsAbsolutePathAndItsResources)
{
  const TempDir dir;
  std::filesystem::create_directories(dir / "a/lib");
  std::filesystem::copy_file(SAMPLE_MODULE, dir / "a/\u00E9.so");
  const Outcome run = Testing::Run({"env", "-C", dir / "a", HOST, "lib/../\u00E9.so", "whereabouts"});
  EXPECT_THAT(run.Output, HasSubstr("\n" + dir / "a/\uF8C3\uF8A9.so Korvane\n"));
  EXPECT_EQ(run.Status, 0) << run.Errors;
}

TEST(Module, EndsCleanlyAfterUsingEveryKindOfThread)
{
  RUN_IN_SANDBOX();
  StoreWorkingEncryption();
  const Agent agent;
  for (const std::string state : {"idle", "busy", "orphan"})
  {
    for (const std::string end : {"unload", "exit"})
    {
      const TempDir watched;
      const Outcome run =
        Testing::Run({HOST, BUSY_MODULE, state + ' ' + end, std::to_string(agent.UdpPort()), watched.Path()});
      SCOPED_TRACE(state + ' ' + end);
      EXPECT_EQ(run.Output, state == "orphan" ? "echo\nleft behind\n" : "echo\n");
      EXPECT_EQ(run.Errors, "module loaded: busy\n");
      EXPECT_EQ(run.Status, 0);
    }
  }
}

TEST(Host, SaysWhatIsWrongWithItsArguments)
{
  EXPECT_EQ(Testing::Run({HOST}).Status, 2);
  const Outcome missing = Testing::Run({HOST, "missing.so"});
  EXPECT_THAT(missing.Errors, HasSubstr("missing.so: cannot open"));
  EXPECT_EQ(missing.Status, 1);
}

} // namespace
