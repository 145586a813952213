// The trace sink that forwards to the host's logging library.
#pragma once

#include <common/trace.h>

namespace Logging
{

/// The first one that the process constructs registers itself for as long as it lives; the add-on controller holds
/// that one. It takes all levels, since the host's tracer has a filter of its own.
class Bind final : public Common::TraceLogic
{
public:
  Bind();
  ~Bind() override;

  void Trace(int32_t level, uint32_t facility, uint32_t code, const char16_t* text) override;
  void Trace(void* context, int32_t level, uint32_t facility, uint32_t code, const char16_t* text) override;
  void Trace6(int32_t level, uint32_t facility, uint32_t code, int64_t a, int64_t b, uint32_t c) override;
  void Trace6(void* context, int32_t level, uint32_t facility, uint32_t code, int64_t a, int64_t b,
              uint32_t c) override;
  void TraceError(int32_t level, const Common::Error& error) override;
  void TraceError(void* context, int32_t level, const Common::Error& error) override;
  bool ReceivesAllLevels() const override { return true; }

private:
  const bool Registered;
};

} // namespace Logging
