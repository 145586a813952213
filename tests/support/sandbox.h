// For tests that need /etc, /var/run, a home, mounts, name resolution or multicast. The script "sandbox" beside this
// file says what they find there.
//
//   TEST(Config, ComesFromEtc)
//   {
//     RUN_IN_SANDBOX();
//     Testing::WriteFile("/etc/config", ...);
#pragma once

namespace Testing
{

/// Returns true inside the sandbox. Outside, runs the current test again in a fresh one, takes over its outcome and
/// returns false. Where there is no sandbox the test is skipped, or fails under CI=true.
bool EnterSandbox();

} // namespace Testing

/// The first statement of a test.
#define RUN_IN_SANDBOX()                                                                                               \
  if (!Testing::EnterSandbox())                                                                                        \
  return
