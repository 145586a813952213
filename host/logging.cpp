// Prints trace records to standard error.
#include <host/logging.h>

#include "stand_in.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <unicode/unistr.h>

void Common::Error::Anchor() {}

namespace
{

std::string ToUtf8(const char16_t* text)
{
  std::string utf8;
  return icu::UnicodeString(text).toUTF8String(utf8);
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

  std::string text = line.str();
  std::erase(text, '\n');
  return text;
}

class StandardErrorTracer final : public HostTracer
{
public:
  void Trace(void*, int32_t level, uint16_t facility, uint16_t code, const char16_t* text) override
  {
    if (level >= StandIn::GetTraceLevel())
      std::fprintf(stderr, "trace %d (%u:%u): %s\n", level, facility, code, ToUtf8(text).c_str());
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
    const char* value = std::getenv("KORVANE_HOST_TRACE_LEVEL");
    return value && *value ? static_cast<int32_t>(std::strtol(value, nullptr, 10)) : 4;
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
