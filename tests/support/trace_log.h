// Collects what is traced, on any thread, while it lives.
#pragma once

#include <common/mutex.h>
#include <common/trace.h>

#include <ostream>

namespace Testing
{

struct TraceRecord
{
  int32_t Level;
  uint32_t Facility;
  uint32_t Code;    ///< For an error, these two are the halves of its code,
  std::string Text; ///< and this is its outer text. In UTF-8.

  bool operator==(const TraceRecord&) const = default;
};

void PrintTo(const TraceRecord& record, std::ostream* out);

class TraceLog : public Common::TraceLogic
{
public:
  explicit TraceLog(bool allLevels = true);
  ~TraceLog() override;

  std::vector<TraceRecord> Records() const;
  /// The errors among them, whole.
  std::vector<Common::Error> Errors() const;

private:
  void Trace(void*, int32_t level, uint32_t facility, uint32_t code, const char16_t* text) override;
  void TraceError(void*, int32_t level, const Common::Error& error) override;
  bool ReceivesAllLevels() const override { return AllLevels; }

  // The runtime calls none of these.
  void Trace(int32_t, uint32_t, uint32_t, const char16_t*) override {}
  void Trace6(int32_t, uint32_t, uint32_t, int64_t, int64_t, uint32_t) override {}
  void Trace6(void*, int32_t, uint32_t, uint32_t, int64_t, int64_t, uint32_t) override {}
  void TraceError(int32_t, const Common::Error&) override {}

  const bool AllLevels;
  mutable Common::Mutex Guard;
  std::vector<TraceRecord> AllRecords;
  std::vector<Common::Error> AllErrors;
};

} // namespace Testing
