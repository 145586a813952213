/*
 * Keeps a copy of each trace and error between construction, which registers the object with the
 * runtime, and destruction, which unregisters it.
 */
#include "trace_log.h"

#include <common/text.h>

namespace Testing
{

void PrintTo(const TraceRecord& record, std::ostream* out)
{
  *out << record.Level << " (" << record.Facility << ':' << record.Code << ") \"" << record.Text << '"';
}

TraceLog::TraceLog(bool allLevels) : AllLevels(allLevels)
{
  Common::RegisterTraceLogic(this);
}

TraceLog::~TraceLog()
{
  Common::UnregisterTraceLogic(this);
}

std::vector<TraceRecord> TraceLog::Records() const
{
  const Common::ScopedLock lock(Guard);
  return AllRecords;
}

std::vector<Common::Error> TraceLog::Errors() const
{
  const Common::ScopedLock lock(Guard);
  return AllErrors;
}

void TraceLog::Trace(void*, int32_t level, uint32_t facility, uint32_t code, const char16_t* text)
{
  const Common::ScopedLock lock(Guard);
  AllRecords.push_back({level, facility, code, Common::ToUtf8(text ? text : u"")});
}

void TraceLog::TraceError(void* context, int32_t level, const Common::Error& error)
{
  const Common::ScopedLock lock(Guard);
  const String text = error.Failed() ? error.Head()->Text() : String();
  // Trace locks Guard again while it is held here, so Guard has to be a mutex that one thread can
  // lock twice. Holding it throughout keeps the errors in the same order as their records.
  Trace(context, level, Common::GetFacility(error.Code()), Common::GetCodeNumber(error.Code()), text.c_str());
  AllErrors.push_back(error);
}

} // namespace Testing
