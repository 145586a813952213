// Owners for what C libraries and the system hand out, so that no path through a function frees anything by hand.
//
//   Common::Descriptor file(open(path, O_RDONLY | O_CLOEXEC));
//   Common::Owned<DIR, closedir> listing(opendir(path));
#pragma once

#include <common/safe_close.h>

#include <cerrno>
#include <memory>
#include <utility>

namespace Common
{

template <auto Free>
struct FreeWith
{
  template <typename T>
  void operator()(T* object) const
  {
    Free(object);
  }
};

/// A C object that `Free` releases.
template <typename T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

/// A file descriptor that `Close` closes. A negative value means none.
template <auto Close>
class BasicDescriptor
{
public:
  constexpr BasicDescriptor() = default;
  constexpr explicit BasicDescriptor(int descriptor) : Value(descriptor) {}
  BasicDescriptor(BasicDescriptor&& other) noexcept : Value(other.Release()) {}
  ~BasicDescriptor() { Reset(); }

  BasicDescriptor& operator=(BasicDescriptor&& other) noexcept
  {
    Reset(other.Release());
    return *this;
  }

  explicit operator bool() const { return Value >= 0; }
  int Get() const { return Value; }

  /// Hands the descriptor to the caller, still open.
  int Release() { return std::exchange(Value, -1); }

  /// Closes the descriptor and takes another. errno keeps telling of the failure that led here.
  void Reset(int descriptor = -1)
  {
    if (const int old = std::exchange(Value, descriptor); old >= 0)
    {
      const int savedErrno = errno;
      Close(old);
      errno = savedErrno;
    }
  }

private:
  int Value = -1;
};

using Descriptor = BasicDescriptor<SafeClose>;

/// Runs an action when the scope ends, however it ends, unless it was dismissed. A static one is an exit handler that
/// also runs when the module is unloaded, which std::atexit does not promise.
template <typename Action>
class [[nodiscard]] ScopeExit
{
public:
  explicit ScopeExit(Action action) : OnExit(std::move(action)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

  ~ScopeExit()
  {
    if (Armed)
      OnExit();
  }

  void Dismiss() { Armed = false; }

private:
  Action OnExit;
  bool Armed = true;
};

} // namespace Common
