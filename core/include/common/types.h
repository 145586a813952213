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

/// Marks process-wide state that the destructors of ordinary statics still use: whatever the link order, it is
/// destroyed after all of them.
#define OUTLIVES_STATICS [[gnu::init_priority(101)]]
