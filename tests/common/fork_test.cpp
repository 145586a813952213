#include <support/process.h>

#include <common/logging_bind.h>

#include <gtest/gtest.h>

#include <atomic>

namespace
{

using namespace Common;
using namespace Testing;
using namespace std::chrono_literals;

class CountingSink final : public TraceLogic
{
public:
  std::atomic<int> Records = 0;

private:
  void Trace(void*, int32_t, uint32_t, uint32_t, const char16_t*) override { ++Records; }
  void TraceError(void*, int32_t, const Error&) override { ++Records; }
  bool ReceivesAllLevels() const override { return true; }
  void Trace(int32_t, uint32_t, uint32_t, const char16_t*) override {}
  void Trace6(int32_t, uint32_t, uint32_t, int64_t, int64_t, uint32_t) override {}
  void Trace6(void*, int32_t, uint32_t, uint32_t, int64_t, int64_t, uint32_t) override {}
  void TraceError(int32_t, const Error&) override {}
};

TEST(Fork, AChildForkedWhileOthersTraceTracesAndExits)
{
  // At exit it unregisters, in the child as in this process. Its records are below the host's level.
  static const Logging::Bind forward;
  CountingSink counting;
  RegisterTraceLogic(&counting);

  const ForkTally tally = ForkWhileBusy(
    2, [] { TraceText(LEVEL_DIAGNOSTIC, 3, 1, u"busy \u00E9"); },
    [&] {
      CountingSink own;
      RegisterTraceLogic(&own);
      TraceError(LEVEL_DIAGNOSTIC, Error(0x40011, "child", {}));
      UnregisterTraceLogic(&own);
      UnregisterTraceLogic(&counting);
      return own.Records == 1 ? 0 : 1;
    },
    300, 2s);
  EXPECT_EQ(tally.Hangs, 0) << "of " << tally.Forks;
  EXPECT_EQ(tally.Failures, 0);
  UnregisterTraceLogic(&counting);
  EXPECT_GT(counting.Records, 0);
}

} // namespace
