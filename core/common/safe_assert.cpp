#include <common/safe_assert.h>

#include "unix/debugging.h"

#include <common/text.h>

#include <common/owned.h>
#include <common/safe_close.h>
#include <common/trace.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Common
{
namespace
{

constexpr uint64_t Break = 1;
constexpr uint64_t Debug = 2;
constexpr uint64_t Log = 4;
constexpr uint64_t Event = 8;
constexpr uint64_t MessageBox = 16;
constexpr uint64_t Abort = 32;
constexpr uint64_t Stack = 64;
constexpr uint64_t SwitchedOff = ~uint64_t{0};

/// The code under which reports are traced.
constexpr uint32_t AssertionCode = 27;

constinit std::atomic<SafeAssertEventSink> EventSink = TraceNarrowText;
/// Null while the log goes to a standard stream, and again once the file is closed.
constinit std::atomic<FILE*> LogFile = nullptr;

struct Settings
{
  uint64_t SafeAssertFlags = Debug | Log | Event | Stack;
  FILE* StandardStream = stderr; ///< Null when the log goes to LogFile.
};

/// 0 when `value` is no number.
uint64_t ParseNumberForm(const char* value)
{
  if (std::strstr(value, "0x") || std::strstr(value, "0X"))
    value += 2;
  char* end = nullptr;
  const uint64_t flags = std::strtoull(value, &end, 16);
  return *end == '\0' ? flags : 0;
}

uint64_t FlagOfWord(std::string_view word)
{
  constexpr std::pair<std::string_view, uint64_t> words[] = {{"", 0},          {"break", Break}, {"debug", Debug},
                                                             {"log", Log},     {"event", Event}, {"msgbox", MessageBox},
                                                             {"abort", Abort}, {"stack", Stack}};
  for (const auto& [known, flag] : words)
  {
    if (word == known)
      return flag;
  }
  return SwitchedOff;
}

uint64_t ParseWordForm(std::string_view value)
{
  uint64_t flags = 0;
  for (value = value.substr(0, 127); !value.empty();)
    flags |= FlagOfWord(SplitAtChar(value, ' '));
  return flags;
}

void CloseSafeAssertLogFile()
{
  SafeFclose(LogFile.exchange(nullptr));
}

/// Why the file open at `descriptor` cannot be the log, or null when it can; it then blocks again.
const char* RefuseLogFile(int descriptor)
{
  struct stat status = {};
  if (fstat(descriptor, &status) != 0)
    return std::strerror(errno);
  if (!S_ISREG(status.st_mode))
    return "it is not a regular file";
  if (status.st_uid != geteuid())
    return "it belongs to another user";
  // Another name may have been given to a file of this user's that others can read, and by them.
  if (status.st_nlink > 1)
    return "it has another name, a hard link";
  const int flags = fcntl(descriptor, F_GETFL);
  return flags >= 0 && fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0 ? nullptr : std::strerror(errno);
}

/// The last component of a path, NUL-terminated.
using PathName = char[NAME_MAX + 1];

/// The folder that holds the last component of `path`, which is left in `name`, or none, with errno or `why` saying
/// why. The way there follows no link but root's and this user's own: a link that another user put on it, say in place
/// of a folder of theirs, would choose the folder where the file is made or appended to. Nothing comes from the heap,
/// since the first assertion may fail when memory is short.
Descriptor OpenLogFolder(const char* path, PathName& name, const char*& why)
{
  constexpr int MostLinks = 40;
  constexpr int Walk = O_PATH | O_DIRECTORY | O_CLOEXEC;
  char expanded[PATH_MAX];
  std::string_view rest(path);
  Descriptor folder(open(rest.starts_with('/') ? "/" : ".", Walk));
  for (int links = 0; folder;)
  {
    rest.remove_prefix(std::min(rest.find_first_not_of('/'), rest.size()));
    const std::string_view component = rest.substr(0, rest.find('/'));
    rest.remove_prefix(component.size());
    if (component.size() >= sizeof(name))
    {
      errno = ENAMETOOLONG;
      return {};
    }
    *std::copy(component.begin(), component.end(), name) = '\0';
    if (rest.find_first_not_of('/') == std::string_view::npos)
      return folder;

    Descriptor next(openat(folder.Get(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status = {};
    if (!next || fstat(next.Get(), &status) != 0)
      return {};
    if (!S_ISLNK(status.st_mode))
    {
      // What is no folder fails the next step.
      folder = std::move(next);
      continue;
    }
    if (status.st_uid != 0 && status.st_uid != geteuid())
    {
      why = "a link of another user's leads to it";
      return {};
    }
    if (++links > MostLinks)
    {
      errno = ELOOP;
      return {};
    }
    char target[PATH_MAX];
    const ssize_t length = readlinkat(next.Get(), "", target, sizeof(target));
    if (length < 0)
      return {};
    if (length == 0 || static_cast<size_t>(length) + rest.size() >= sizeof(expanded))
    {
      errno = ENAMETOOLONG;
      return {};
    }
    // The rest may lie in `expanded` already, so it moves first.
    std::memmove(expanded + length, rest.data(), rest.size());
    std::memcpy(expanded, target, static_cast<size_t>(length));
    rest = {expanded, static_cast<size_t>(length) + rest.size()};
    if (target[0] == '/')
      folder.Reset(open("/", Walk));
  }
  return folder;
}

/// Opens the log file for appending, or says on standard error why it is not used and returns null.
///
/// The name often lies in a folder that other users may write, and the process often runs as root: a link put at the
/// name would make it append to, or create, a file of the link's choice; a file that someone else made first would
/// give them the assertions and the addresses in their backtraces, as would a hard link that they made to a file of
/// this user's that they may read; and a FIFO would block the first assertion for as long as nobody reads it. So the
/// last component is never followed, nor another user's link on the way to it, the open never waits, and only a regular
/// file of this process's own user, with no other name, is kept. A new file is readable by that user alone.
FILE* OpenLogFile(const char* path)
{
  PathName name;
  const char* why = nullptr;
  int descriptor = -1;
  if (const Descriptor folder = OpenLogFolder(path, name, why))
  {
    descriptor = openat(folder.Get(), name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                        S_IRUSR | S_IWUSR);
    if (descriptor < 0 && errno == ELOOP)
      why = "it is a symbolic link";
  }
  if (descriptor >= 0 && !(why = RefuseLogFile(descriptor)))
  {
    if (FILE* file = fdopen(descriptor, "a"))
      return file;
  }
  if (!why)
    why = std::strerror(errno);

  if (descriptor >= 0)
    SafeClose(descriptor);
  std::fprintf(stderr, "Safe assertions are logged to standard error, since %s cannot be the log file: %s\n", path,
               why);
  return nullptr;
}

/// Returns the standard stream to log to, or null after opening LogFile.
FILE* ChooseLogTarget()
{
  const char* target = std::getenv("KORVANE_SAFE_ASSERT_LOGFILE");
  if (!target || std::strcmp(target, "stderr") == 0)
    return stderr;
  if (std::strcmp(target, "stdout") == 0)
    return stdout;

  FILE* file = OpenLogFile(target);
  if (!file)
    return stderr;
  // Unbuffered, so that an abort loses no line and a full disk cannot make the final close fail.
  std::setvbuf(file, nullptr, _IONBF, 0);
  LogFile = file;
  static const ScopeExit atExit(CloseSafeAssertLogFile);
  return nullptr;
}

Settings ReadSafeAssertSettings()
{
  Settings settings;
  const char* value = std::getenv("KORVANE_SAFE_ASSERT");
  if (!value || !*value)
    return settings;

  const uint64_t number = ParseNumberForm(value);
  settings.SafeAssertFlags = number != 0 ? number : ParseWordForm(value);
  if (settings.SafeAssertFlags != SwitchedOff && (settings.SafeAssertFlags & Log))
    settings.StandardStream = ChooseLogTarget();
  return settings;
}

void WriteSafeAssertLine(const Settings& settings, const char* text)
{
  FILE* stream = settings.StandardStream ? settings.StandardStream : LogFile.load();
  if (!stream)
    return;
  std::fprintf(stream, "%s\n", text);
  std::fflush(stream);
}

void Report(const Settings& settings, const char* text)
{
  if (settings.SafeAssertFlags & Log)
    WriteSafeAssertLine(settings, text);
  if (const SafeAssertEventSink sink = EventSink; sink && (settings.SafeAssertFlags & Event))
    sink(LEVEL_ASSERTION, 0, AssertionCode, text);
}

std::string JoinLines(const std::vector<std::string>& lines)
{
  std::string text;
  for (const std::string& line : lines)
    text.append(text.empty() ? "" : "\n").append(line);
  return text;
}

[[gnu::noinline]] int SafeAssertHandler(const char* expression, const char* message)
{
  static const Settings settings = ReadSafeAssertSettings();
  const uint64_t flags = settings.SafeAssertFlags;
  if (flags == SwitchedOff)
    return 0;

  try
  {
    if (message)
      Report(settings, message);
    if ((flags & Stack) && (flags & (Debug | Log | Event)))
    {
      if (const std::string stack = JoinLines(DumpBacktrace()); !stack.empty())
        Report(settings, stack.c_str());
    }
  }
  catch (...)
  {
    // Assertions stand in destructors, so a sink that throws or a lack of memory only shortens the report.
  }

  if (((flags & Break) || ((flags & MessageBox) && expression)) && IsDebuggerAttached())
  {
    BreakIntoDebugger();
    return 0;
  }
  if (flags & Abort)
    std::abort();
  return 1;
}

} // namespace

int SafeAssertFailed(const char* expression, const char* file, int line) noexcept
{
  char message[540];
  const int length = std::snprintf(message, sizeof(message), "Assertion failed: %s, file %s, line %d",
                                   expression ? expression : "(null)", file ? file : "(null)", line);
  return SafeAssertHandler(expression, length >= 0 ? message : nullptr);
}

void SetSafeAssertEventSink(SafeAssertEventSink sink)
{
  EventSink = sink;
}

} // namespace Common
