/*
 * Forwards trace calls to the host's tracer, with a null context where the caller gives none. The
 * first Bind constructed also registers itself as trace logic, and withdraws when destroyed.
 */
#include <common/logging_bind.h>

#include <host/logging.h>

#include <atomic>

namespace Logging
{
namespace
{

constinit std::atomic<uint64_t> BindsConstructed = 0;

} // namespace

// The increment is atomic, so among threads constructing at once just one sees 0. The count never
// falls: a Bind made after the registered one has gone does not take its place.
Bind::Bind() : Registered(BindsConstructed++ == 0)
{
  if (Registered)
    Common::RegisterTraceLogic(this);
}

Bind::~Bind()
{
  if (Registered)
    Common::UnregisterTraceLogic(this);
}

void Bind::Trace(int32_t level, uint32_t facility, uint32_t code, const char16_t* text)
{
  Trace(nullptr, level, facility, code, text);
}

void Bind::Trace(void* context, int32_t level, uint32_t facility, uint32_t code, const char16_t* text)
{
  // Only the low 16 bits of facility and code go through: 0x12345 arrives as 0x2345.
  Logging_GetTracer()->Trace(context, level, static_cast<uint16_t>(facility), static_cast<uint16_t>(code), text);
}

void Bind::Trace6(int32_t level, uint32_t facility, uint32_t code, int64_t a, int64_t b, uint32_t c)
{
  Trace6(nullptr, level, facility, code, a, b, c);
}

void Bind::Trace6(void* context, int32_t level, uint32_t facility, uint32_t code, int64_t a, int64_t b, uint32_t c)
{
  Logging_GetTracer()->Trace6(context, level, static_cast<uint16_t>(facility), static_cast<uint16_t>(code), a, b, c);
}

void Bind::TraceError(int32_t level, const Common::Error& error)
{
  TraceError(nullptr, level, error);
}

void Bind::TraceError(void* context, int32_t level, const Common::Error& error)
{
  Logging_GetTracer()->TraceError(context, level, error);
}

} // namespace Logging
