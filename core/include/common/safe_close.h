// Closing of descriptors and streams, with a double close treated as the programming error that it is.
//
// KORVANE_SAFE_CLOSE, read when the module is loaded, chooses the reaction: a value containing "break" traps into the
// debugger, one containing "abort" (and an unset variable) stops the process, and any other lets it go on.
#pragma once

#include <cstdio>

namespace Common
{

/// Calls the C library's own close, bypassing any that the host interposes. Reacts when `descriptor` is not open.
int SafeClose(int descriptor);

/// Calls the C library's own fclose. Reacts to every failure, so flush first where writing may fail.
int SafeFclose(FILE* stream);

} // namespace Common
