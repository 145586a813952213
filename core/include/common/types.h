// The small vocabulary that every layer shares.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

/// Text in memory is UTF-16. A narrow std::string holds UTF-8, native paths and names.
using String = std::u16string;

namespace Common
{

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

/// The time-out, in milliseconds, that never ends.
inline constexpr uint32_t INFINITE = 0xFFFFFFFF;

/// Base of interfaces whose objects have an identity. Inherit it non-publicly.
class NonCopyable
{
public:
  NonCopyable(const NonCopyable&) = delete;
  NonCopyable& operator=(const NonCopyable&) = delete;
  virtual ~NonCopyable() = default;

protected:
  constexpr NonCopyable() = default;
};

} // namespace Common

// Whatever the link order, the module ends in four steps: the ordinary statics are destroyed, and then those with these
// marks, in this order.

/// Waits until the users have let go of what keeps threads running.
#define AWAITS_USERS_AT_EXIT [[gnu::init_priority(103)]]
/// Joins the threads that are still on their way out.
#define JOINS_THREADS_AT_EXIT [[gnu::init_priority(102)]]
/// Process-wide state that all of the above may still use.
#define OUTLIVES_STATICS [[gnu::init_priority(101)]]
