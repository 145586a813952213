// The host's logging library, liblogging.
#pragma once

#include <cstdint>

namespace Common
{
class Error;
}

class HostTracer
{
public:
  virtual ~HostTracer() = default;

  /// `text` may be null.
  virtual void Trace(void* context, int32_t level, uint16_t facility, uint16_t code, const char16_t* text) = 0;
  virtual void Trace6(void* context, int32_t level, uint16_t facility, uint16_t code, int64_t a, int64_t b,
                      uint32_t c) = 0;
  virtual void TraceError(void* context, int32_t level, const Common::Error& error) = 0;
};

/// The host's tracer, which any thread may use. It is not the caller's to keep or delete.
extern "C" HostTracer* Logging_GetTracer();
