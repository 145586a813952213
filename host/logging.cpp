// Prints trace records to standard error.
#include <host/logging.h>

#include "stand_in.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include <unicode/unistr.h>

void Common::Error::Anchor() {}

namespace
{

std::string ToUtf8(const char16_t* text)
{
  std::string utf8;
  return icu::UnicodeString(text).toUTF8String(utf8);
}

/// Shows each control character as an escape: a chain may come from another process, and a trace line may quote what
/// a peer named, whose texts could otherwise move the cursor, clear the screen or hide what stands before them, and
/// each record stays on one line.
std::string ShowControls(std::string_view text)
{
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i)
  {
    const auto byte = static_cast<uint8_t>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<uint8_t>(text[i + 1]) : 0;
    char escape[sizeof("\\u0000")];
    if (byte < 0x20 || byte == 0x7F)
      shown.append(escape, std::snprintf(escape, sizeof(escape), "\\x%02X", byte));
    else if (byte == 0xC2 && next >= 0x80 && next < 0xA0)
      shown.append(escape, std::snprintf(escape, sizeof(escape), "\\u%04X", text[++i] & 0xFF));
    else
      shown += text[i];
  }
  return shown;
}

std::string DescribeParam(const Common::ErrorRecord& record, const char* name)
{
  if (const char* ansi = record.AnsiParam(name))
    return ansi;
  if (const char16_t* wide = record.WideParam(name))
    return ToUtf8(wide);
  return std::to_string(record.NumberParam(name));
}

std::string DescribeRecord(const Common::ErrorRecord& record)
{
  std::ostringstream line;
  line << "0x" << std::hex << std::uppercase << record.Code << std::dec;
  if (const String text = record.Text(); !text.empty())
    line << ' ' << ToUtf8(text.c_str());

  std::istringstream names(record.ParamNames());
  for (std::string name; std::getline(names, name, ',');)
  {
    if (name != "$module")
      line << " [" << name << ": " << DescribeParam(record, name.c_str()) << ']';
  }
  if (const Common::ErrorLocation& at = record.Location; at.File)
    line << " (" << at.File << ':' << at.Line << ", " << (at.Function ? at.Function : "?") << ')';

  return ShowControls(line.str());
}

class StandardErrorTracer final : public HostTracer
{
public:
  void Trace(void*, int32_t level, uint16_t facility, uint16_t code, const char16_t* text) override
  {
    if (level >= StandIn::GetTraceLevel())
      std::fprintf(stderr, "trace %d (%u:%u): %s\n", level, facility, code, ShowControls(ToUtf8(text)).c_str());
  }

  void Trace6(void*, int32_t level, uint16_t facility, uint16_t code, int64_t a, int64_t b, uint32_t c) override
  {
    if (level >= StandIn::GetTraceLevel())
      std::fprintf(stderr, "trace %d (%u:%u): %ld %ld %u\n", level, facility, code, a, b, c);
  }

  void TraceError(void*, int32_t level, const Common::Error& error) override
  {
    if (level >= StandIn::GetTraceLevel())
      std::fprintf(stderr, "trace %d: %s\n", level, StandIn::DescribeError(error).c_str());
  }
};

// Never destroyed, since modules trace from their exit handlers.
constinit union Immortal
{
  constexpr Immortal() : Tracer() {}
  ~Immortal() {}

  StandardErrorTracer Tracer;
} Instance;

} // namespace

HostTracer* Logging_GetTracer()
{
  return &Instance.Tracer;
}

int32_t StandIn::GetTraceLevel()
{
  static const int32_t level = [] {
    constexpr int32_t byDefault = 4;
    const char* value = std::getenv("KORVANE_HOST_TRACE_LEVEL");
    if (!value || !*value)
      return byDefault;
    char* end = nullptr;
    errno = 0;
    const long level = std::strtol(value, &end, 10);
    const bool fits = errno == 0 && *end == '\0' && level >= INT32_MIN && level <= INT32_MAX;
    return fits ? static_cast<int32_t>(level) : byDefault;
  }();
  return level;
}

std::string StandIn::DescribeError(const Common::Error& error)
{
  std::string text;
  for (const Common::ErrorRecord* record = error.Head(); record; record = record->Next)
    text.append(text.empty() ? "" : "\n  because ").append(DescribeRecord(*record));
  return error.Head() ? text : "success";
}
