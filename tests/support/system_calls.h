// Watching, and failing, the system calls of one piece of work, so that a test can see their order and what a failure
// of each leaves behind.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace Testing
{

struct Call
{
  int Number;
  std::string Target; ///< The file that the first argument names, where that is a descriptor; else empty.
  /// As the thread passed them. Pointers point into this process, and what they point to stays while the call waits.
  std::array<uint64_t, 6> Arguments = {};
};

/// The text at `address` of this process, up to its NUL, read as the kernel reads it, so that no tool that watches
/// threads takes it for a race with the waiting call's thread.
std::string TextAt(uint64_t address);

inline void PrintTo(const Call& call, std::ostream* out)
{
  *out << "call " << call.Number << (call.Target.empty() ? "" : " on ") << call.Target;
}

/// What a piece of work called, in order.
using Calls = std::vector<Call>;

/// Runs `work` on a thread of its own, on which the kernel first asks this one about each of `watched`. `answer` gets
/// the calls so far, the latest last; 0 lets that one run, and an errno value makes it fail with that. Returns all the
/// watched calls, or nothing where the kernel cannot do this.
std::optional<Calls> Supervise(const std::vector<int>& watched, const std::function<void()>& work,
                               const std::function<int(const Calls& calls)>& answer = nullptr);

inline constexpr char NoSupervision[] = "this kernel does not let a thread's system calls be supervised";

} // namespace Testing
