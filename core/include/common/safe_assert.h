// Safe assertions: consistency checks that report a failure and, as a rule, let the host's process go on.
// Write them with SourceUnit::Assert.
//
// KORVANE_SAFE_ASSERT, read at the first failure, says what happens. It holds words, or the sum of their bits in
// hexadecimal: break 1, debug 2, log 4, event 8, msgbox 10, abort 20, stack 40. The default is
// "debug log event stack", and any unknown word switches assertions off. When it asks for "log",
// KORVANE_SAFE_ASSERT_LOGFILE may name "stdout", "stderr" or a file to append to. That file must be a regular file of
// the process's own user with no other name, and is not reached through a link of its own or through another user's
// link on the way; a new one is made readable by that user alone. Where it cannot be used, the log goes to standard
// error, which says why first.
#pragma once

#include <cstdint>

namespace Common
{

/// Reports a failed assertion. Returns 0 when assertions are switched off or after a break into the debugger, else 1.
/// Any thread may call it.
int SafeAssertFailed(const char* expression, const char* file, int line) noexcept;

using SafeAssertEventSink = void (*)(int32_t level, uint32_t facility, uint32_t code, const char* text);

/// Replaces the receiver of "event" reports, which at first is TraceNarrowText. Null drops them.
void SetSafeAssertEventSink(SafeAssertEventSink sink);

} // namespace Common
