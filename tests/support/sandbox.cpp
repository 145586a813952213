/*
 * Reruns the current test alone through the sandbox script and turns the child's status and output
 * into a skip, a failure or a pass here, unless an environment variable says that it already runs
 * inside.
 */
#include "sandbox.h"

#include "process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace Testing
{
namespace
{

constexpr int NoSandbox = 77;

void RerunInSandbox()
{
  const testing::TestInfo& test = *testing::UnitTest::GetInstance()->current_test_info();
  const Outcome run = Run({SANDBOX_SCRIPT, std::filesystem::read_symlink("/proc/self/exe"), "--gtest_repeat=1",
                           std::string("--gtest_filter=") + test.test_suite_name() + '.' + test.name()});

  const char* ci = std::getenv("CI");
  const bool mustHaveSandbox = ci && ci == std::string("true");
  if (run.Status == NoSandbox && !mustHaveSandbox)
    GTEST_SKIP() << "No sandbox: " << run.Errors;
  ASSERT_EQ(run.Status, 0) << "In the sandbox:\n" << run.Output << run.Errors;
  if (run.Output.find("[  SKIPPED ]") != std::string::npos)
    GTEST_SKIP() << run.Output;
  // A filter that matches no test also ends with status 0, so only the summary line proves that
  // the test ran and passed.
  ASSERT_NE(run.Output.find("[  PASSED  ] 1 test"), std::string::npos) << run.Output;
}

} // namespace

bool EnterSandbox()
{
  if (std::getenv("KORVANE_IN_SANDBOX"))
    return true;
  RerunInSandbox();
  return false;
}

} // namespace Testing
