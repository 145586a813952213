// What a failed check can ask of the process: its call stack and its debugger.
#pragma once

#include <string>
#include <vector>

namespace Common
{

/// One line for each of the innermost 32 frames, less those of this function and of its caller.
std::vector<std::string> DumpBacktrace();

bool IsDebuggerAttached();

/// Executes a breakpoint trap, which ends a process that no debugger watches.
void BreakIntoDebugger();

} // namespace Common
