// For the code that Thread::Terminate may cancel at any instruction.
#pragma once

/// Marks a function that has nothing to clean up, so that a thread cancelled anywhere in it unwinds through it. A
/// sanitizer's instrumentation would give it cleanups of its own.
#define CANCELLABLE_ANYWHERE __attribute__((noinline, no_sanitize("address", "thread")))
