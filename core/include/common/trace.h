// Tracing. A record goes to every registered sink; once the host has called LoadAddons, one of them forwards to the
// host's logging library.
//
//   Common::TraceText(Common::LEVEL_NOTICE, facility, code, u"The schedule has changed.");
//   Common::TraceError(Common::LEVEL_ERROR, error);
//
// Any thread may trace at any time, and takes no lock to do so.
#pragma once

#include <common/error.h>

namespace Common
{

// The levels that the runtime uses. Higher ones matter more.
inline constexpr int32_t LEVEL_DIAGNOSTIC = 1; ///< Failed socket calls, and the steps of a handshake.
inline constexpr int32_t LEVEL_NOTICE = 3;     ///< Settings that make no sense, and errors that end a thread.
inline constexpr int32_t LEVEL_ERROR = 4;      ///< Above all, errors that cannot be returned to anyone.
inline constexpr int32_t LEVEL_ASSERTION = 5;

/// A sink. The `context` is opaque and handed through unchanged, as are the three last values of Trace6.
class TraceLogic : NonCopyable
{
public:
  ~TraceLogic() override = default;

  virtual void Trace(int32_t level, uint32_t facility, uint32_t code, const char16_t* text) = 0;
  virtual void Trace(void* context, int32_t level, uint32_t facility, uint32_t code, const char16_t* text) = 0;
  virtual void Trace6(int32_t level, uint32_t facility, uint32_t code, int64_t a, int64_t b, uint32_t c) = 0;
  virtual void Trace6(void* context, int32_t level, uint32_t facility, uint32_t code, int64_t a, int64_t b,
                      uint32_t c) = 0;
  virtual void TraceError(int32_t level, const Error& error) = 0;
  virtual void TraceError(void* context, int32_t level, const Error& error) = 0;

  /// Whether the sink also wants the records below the threshold.
  virtual bool ReceivesAllLevels() const = 0;
};

/// The lowest level that reaches every sink. It is 2 until the host gives its own.
void SetTraceThreshold(int32_t level);

/// Sinks are not owned. One thread at a time registers or unregisters, and never from a sink that will return.
void RegisterTraceLogic(TraceLogic* logic);
/// Once this returns, no other thread is inside the sink any more.
void UnregisterTraceLogic(TraceLogic* logic);

void TraceTextWithContext(void* context, int32_t level, uint32_t facility, uint32_t code, const char16_t* text);
void TraceText(int32_t level, uint32_t facility, uint32_t code, const char16_t* text);
/// Each byte of `text` becomes one UTF-16 unit.
void TraceNarrowText(int32_t level, uint32_t facility, uint32_t code, const char* text);
void TraceError(int32_t level, const Error& error);

} // namespace Common
