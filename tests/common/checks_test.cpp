// Safe assertions and safe close, under each of their settings.
#include <support/files.h>
#include <support/process.h>

#include <common/owned.h>

#include <gmock/gmock.h>

#include <csignal>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using namespace Testing;
using testing::AllOf;
using testing::ContainsRegex;
using testing::EndsWith;
using testing::StartsWith;

const std::string Message = "Assertion failed: x, file f, line 7\n";
// A run that SIGABRT ends counts as 128 + 6 = 134, the form in which a shell reports a signal.
constexpr int Aborted = 128 + SIGABRT;

// Runs the probe in a process of its own. The three variables are removed first, so that a setting
// from the developer's shell cannot reach it and only `settings` apply.
Outcome Probe(const std::string& what, const std::vector<std::string>& settings = {})
{
  // A probe that waits for ever, as on a FIFO that nobody reads, is killed.
  std::vector<std::string> command{"timeout",
                                   "-s",
                                   "KILL",
                                   "60",
                                   "env",
                                   "-uKORVANE_SAFE_ASSERT",
                                   "-uKORVANE_SAFE_ASSERT_LOGFILE",
                                   "-uKORVANE_SAFE_CLOSE"};
  // env reads NAME=VALUE arguments up to the first one without an equals sign and runs that, so
  // the settings must stand before the probe's path.
  command.insert(command.end(), settings.begin(), settings.end());
  command.insert(command.end(), {CHECK_PROBE, what});
  return Run(command);
}

TEST(SafeAssert, ByDefaultLogsAndSendsTheMessageAndTheStack)
{
  // Only the log file is named here, not what to do. The message still goes to standard error,
  // unlike under the setting `log`, where `stdout` is obeyed.
  const Outcome run = Probe("x", {"KORVANE_SAFE_ASSERT_LOGFILE=stdout"});
  ASSERT_THAT(run.Errors, StartsWith(Message));
  const std::string stack = run.Errors.substr(Message.size());
  // The 17 characters of the name and 23 spaces make a column of 40, and two more spaces stand
  // before the plus sign.
  EXPECT_THAT(stack, ContainsRegex(R"(libc\.so\.6 +\( __libc_start_main {23}  \+ 0x[0-9a-f]+ *\)  \[0x)"));
  // The addresses in the stack differ from run to run, so the event is compared with what the same
  // run logged. The numbers are the level 5, facility 0 and code 27 that the probe's sink prints.
  EXPECT_EQ(run.Output, "event 5 0 27 " + Message + "event 5 0 27 " + stack + "result 1\n");
}

TEST(SafeAssert, DoesWhatItsSettingSays)
{
  // One unknown word or malformed number voids the whole setting: `log bogus abort` neither logs
  // nor aborts and gives result 0. A run that aborts never comes to print its result, so its
  // output is empty.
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
  // Each call is one run of the probe, and so adds one message to the log that it names.
  const auto logTo = [](const std::string& target, const std::string& setting = "log") {
    return Probe("x", {"KORVANE_SAFE_ASSERT=" + setting, "KORVANE_SAFE_ASSERT_LOGFILE=" + target});
  };
  const TempDir dir;
  EXPECT_EQ(logTo(dir / "log").Errors, "");
  EXPECT_EQ(logTo(dir / "log", "log abort").Status, Aborted);
  // Through links of its own user's on the way.
  ASSERT_EQ(symlink(dir.Path().c_str(), (dir / "here").c_str()), 0);
  // The path resolves in steps: `there` leads to `here/.`, `here` leads back to the folder itself,
  // and so `there//log` is the same file as `log`.
  ASSERT_EQ(symlink("here/.", (dir / "there").c_str()), 0);
  EXPECT_EQ(logTo(dir / "there//log").Errors, "");
  // Three runs wrote here: the plain one, the one that aborted and the one through the links. Each
  // must append, and the message must be in the file before the abort.
  EXPECT_EQ(ReadFile(dir / "log"), Message + Message + Message);

  EXPECT_EQ(logTo("stdout").Output, Message + "result 1\n");
  EXPECT_THAT(logTo(dir / "missing/log").Errors,
              AllOf(StartsWith("Safe assertions are logged to standard error, since " + dir / "missing/log"),
                    EndsWith(": No such file or directory\n" + Message)));
  // Each write to this device fails for lack of space, and a log that cannot be written must not
  // end the process.
  EXPECT_EQ(logTo("/dev/full").Status, 0);
}

TEST(SafeAssert, OpensItsLogFileWhenMemoryIsShort)
{
  const TempDir dir;
  // The link makes the log's path one that has to be followed, and the probe does so while it
  // holds a FailingAllocation.
  ASSERT_EQ(symlink(dir.Path().c_str(), (dir / "here").c_str()), 0);
  const Outcome run =
    Probe("without memory", {"KORVANE_SAFE_ASSERT=log", "KORVANE_SAFE_ASSERT_LOGFILE=" + dir / "here/log"});
  EXPECT_EQ(run.Status, 0) << run.Errors;
  EXPECT_EQ(run.Output, "result 1\n");
  EXPECT_EQ(run.Errors, "");
  EXPECT_EQ(ReadFile(dir / "log"), Message);
}

TEST(SafeAssert, MakesANewLogFileForItsOwnUserAlone)
{
  const TempDir dir;
  // With no umask to take bits away, the 0600 below can come only from the mode that the log is
  // created with. The child inherits the mask, which is put back after the run.
  const mode_t before = umask(0);
  Probe("x", {"KORVANE_SAFE_ASSERT=log", "KORVANE_SAFE_ASSERT_LOGFILE=" + dir / "log"});
  umask(before);
  EXPECT_EQ(Lstat(dir / "log").st_mode & 07777, 0600U);
  EXPECT_EQ(ReadFile(dir / "log"), Message);
}

// What another user puts at the log's name before root's first assertion: in a folder that everyone may write, and in
// a folder of their own, where the kernel protects nothing, and on the way, where a link may stand in for a folder. A
// hard link is made to a file of root's that they may write, as the kernel lets them: that file they may read too, so
// it must not become the log.
TEST(SafeAssert, LogsNothingIntoWhatAnotherUserPutsAtTheName)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "only root can play another user";
  const TempDir sticky;
  ASSERT_EQ(chmod(sticky.Path().c_str(), 01777), 0);
  const std::string secret = sticky / "secret";
  WriteFile(secret, "root's own");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  const std::string shared = sticky / "shared";
  WriteFile(shared, "");
  ASSERT_EQ(chmod(shared.c_str(), 0666), 0);
  const std::string mine = sticky / "mine";
  ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
  // The second folder does not exist yet: the other user makes it below, so that it belongs to
  // them.
  const std::string folders[] = {sticky.Path(), sticky / "theirs"};
  ASSERT_TRUE(RunAs(OtherUser, [&] {
    // Otherwise the mask could narrow the modes asked for below, and root might be refused for a
    // reason other than the one tested.
    umask(0);
    if (mkdir(folders[1].c_str(), 0755) != 0)
      return false;
    for (const std::string& folder : folders)
    {
      const int file = open((folder + "/file").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
      if (file < 0 || close(file) != 0 || symlink(secret.c_str(), (folder + "/to-secret").c_str()) != 0 ||
          symlink((folder + "/made").c_str(), (folder + "/to-new").c_str()) != 0 ||
          mkfifo((folder + "/fifo").c_str(), 0666) != 0 || link(shared.c_str(), (folder + "/linked").c_str()) != 0 ||
          symlink(mine.c_str(), (folder + "/to-mine").c_str()) != 0)
        return false;
    }
    return true;
  }));

  for (const std::string& folder : folders)
  {
    // Nobody reads the FIFO, so opening it to write would wait for ever.
    for (const char* planted : {"to-secret", "to-new", "file", "fifo", "linked", "to-mine/log"})
    {
      const std::string name = folder + '/' + planted;
      const Outcome run = Probe("x", {"KORVANE_SAFE_ASSERT=log", "KORVANE_SAFE_ASSERT_LOGFILE=" + name});
      EXPECT_EQ(run.Status, 0) << name;
      EXPECT_THAT(run.Errors, AllOf(StartsWith("Safe assertions are logged to standard error, since " + name +
                                               " cannot be the log file: "),
                                    EndsWith("\n" + Message)))
        << name;
    }
    // `to-new` points at this name, where nothing exists, so opening the link in order to create
    // the log would have made the file.
    EXPECT_FALSE(std::filesystem::exists(folder + "/made")) << folder;
    EXPECT_EQ(ReadFile(folder + "/file"), "") << folder;

    // With a reader the FIFO opens at once, and would hand them every line, then block when they stop reading.
    const Common::Descriptor reader(open((folder + "/fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    // A FIFO opened to read without blocking succeeds although nobody writes to it yet.
    ASSERT_TRUE(reader);
    EXPECT_THAT(Probe("x", {"KORVANE_SAFE_ASSERT=log", "KORVANE_SAFE_ASSERT_LOGFILE=" + folder + "/fifo"}).Errors,
                AllOf(StartsWith("Safe assertions are logged to standard error"),
                      EndsWith(": it is not a regular file\n" + Message)));
    char byte = 0;
    // Zero means the end of the data: no writer is left and nothing was written. A single logged
    // line would make this 1.
    EXPECT_EQ(read(reader.Get(), &byte, 1), 0) << folder;
  }
  EXPECT_EQ(ReadFile(secret), "root's own");
  EXPECT_EQ(ReadFile(shared), "");
  EXPECT_TRUE(std::filesystem::is_empty(mine));
}

TEST(SafeAssert, CutsALongMessage)
{
  // Uncut, the line would take 18 + 600 + 17 = 635 bytes.
  EXPECT_EQ(Probe(std::string(600, 'x'), {"KORVANE_SAFE_ASSERT=log"}).Errors.size(), 539U + 1);
}

TEST(SafeAssert, BreaksIntoAnAttachedDebuggerInsteadOfAborting)
{
  // The child stops at the break, its parent prints `trapped` and lets it go on, and the assertion
  // then returns 0. An abort would stop the child once more and print `stopped`.
  const Outcome run = Probe("debugged", {"KORVANE_SAFE_ASSERT=break abort"});
  // The child leaves with 77 when it may not be traced.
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
    // An empty setting differs from none: the failure is only returned to the caller, and the
    // probe confirms it with 1.
    EXPECT_THAT(Probe(what, {"KORVANE_SAFE_CLOSE="}).Output, EndsWith("result 1\n")) << what;
    // The break wins whatever the order of the words, and with no debugger attached its SIGTRAP
    // ends the process.
    EXPECT_EQ(Probe(what, {"KORVANE_SAFE_CLOSE=abort break"}).Status, 128 + SIGTRAP) << what;
  }
}

} // namespace
