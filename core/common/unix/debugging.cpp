/*
 * Turns the calling thread's return addresses into text lines and asks the kernel whether a tracer
 * is attached. The assertion handler logs the lines, and calls BreakIntoDebugger only after
 * IsDebuggerAttached has returned true.
 */
#include "debugging.h"

#include <common/owned.h>

#include <cstdlib>
#include <cstring>

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace Common
{
namespace
{

constexpr int MaxFrames = 32;
// Right only while DumpBacktrace and its caller SafeAssertHandler each keep a frame of their own,
// hence noinline on both.
constexpr int OwnFrames = 2;

std::string Demangle(const std::string& symbol)
{
  // Null for a name that is not mangled, such as main, which is then shown as it stands.
  const Owned<char, free> name(abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, nullptr));
  return name ? name.get() : symbol;
}

/// Sets "module(symbol+offset) [address]" in columns.
std::string FormatFrame(const std::string& frame)
{
  char line[4096];
  // "./app(_Z3foov+0x1a) [0x4011d6]" gives the columns ./app, foo(), 0x1a and the bracketed
  // address.
  const size_t open = frame.rfind('(');
  const size_t close = frame.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open)
  {
    std::snprintf(line, sizeof(line), "%-40s", frame.c_str());
    return line;
  }

  const std::string inside = frame.substr(open + 1, close - open - 1);
  const size_t plus = inside.rfind('+');
  const bool hasOffset = plus != std::string::npos;
  std::snprintf(line, sizeof(line), "%-30s ( %-40s  %c %-6s) %s", frame.substr(0, open).c_str(),
                Demangle(inside.substr(0, plus)).c_str(), hasOffset ? '+' : ' ',
                hasOffset ? inside.c_str() + plus + 1 : "", frame.c_str() + close + 1);
  return line;
}

} // namespace

[[gnu::noinline]] std::vector<std::string> DumpBacktrace()
{
  void* addresses[MaxFrames];
  const int count = backtrace(addresses, MaxFrames);
  // One malloc'ed block holds the array and its strings, so a single free does; if it is null, no
  // lines are returned.
  const Owned<char*[], free> frames(backtrace_symbols(addresses, count));

  std::vector<std::string> lines;
  for (int i = OwnFrames; frames && i < count; ++i)
    lines.push_back(FormatFrame(frames[i]));
  return lines;
}

bool IsDebuggerAttached()
{
  constexpr std::string_view label = "TracerPid:";
  // The spare last byte stays zero, so strstr finds an end even after a full read.
  char status[1024 + 1] = {};
  const Descriptor file(open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  if (!file || read(file.Get(), status, sizeof(status) - 1) <= 0)
    return false;
  const char* field = std::strstr(status, label.data());
  return field && std::strtol(field + label.size(), nullptr, 10) != 0;
}

void BreakIntoDebugger()
{
  // Not raise(): the runtime's threads block every signal, and only a real trap gets through that.
  asm volatile("int3");
}

} // namespace Common
