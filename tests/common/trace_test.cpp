/*
 * Sends trace calls through the registered sinks and compares the records that arrive. The
 * threshold belongs to the whole process, so a test that raises it has to put it back to 2. Sinks
 * are also registered and destroyed while another thread traces, and one ends the process from
 * within a call.
 */
#include <support/errors.h>
#include <support/process.h>
#include <support/trace_log.h>

#include <common/owned.h>

#include <thread>

namespace
{

using namespace Common;
using namespace Testing;
using testing::ElementsAre;

TEST(Trace, TheThresholdHoldsBackOnlyFromSinksThatDoNotAskForAll)
{
  TraceText(5, 0, 0, u"before any sink");
  TraceLog choosy(false);
  const TraceLog greedy;
  // The next test gets records from such a log without this call, so this registers the sink a
  // second time, and its records must still arrive once.
  RegisterTraceLogic(&choosy);

  const TraceRecord low{1, 3, 9, "\u00E9"};
  const TraceRecord middle{2, 4, 0x11, "error"};
  const TraceRecord high{4, 0, 0, "high"};
  TraceNarrowText(1, 3, 9, "\xE9");
  TraceError(2, Error(0x40011, "error", {}));

  const ScopeExit restore([] { SetTraceThreshold(2); });
  SetTraceThreshold(4);
  TraceError(2, Error(0x40011, "error", {}));
  TraceText(4, 0, 0, u"high");
  EXPECT_THAT(choosy.Records(), ElementsAre(middle, high));
  EXPECT_THAT(greedy.Records(), ElementsAre(low, middle, middle, high));
}

TEST(Trace, SinksAndTheThresholdChangeWhileOtherThreadsTrace)
{
  const std::jthread tracer([](const std::stop_token& stop) {
    while (!stop.stop_requested())
      TraceNarrowText(5, 0, 0, "busy");
  });
  for (int i = 0; i < 20; ++i)
  {
    const auto log = std::make_unique<TraceLog>(false);
    SetTraceThreshold(2);
    ASSERT_TRUE(Eventually([&] { return !log->Records().empty(); }));
  }
}

TEST(TraceDeathTest, ASinkMayEndTheProcess)
{
  struct Fatal final : TraceLog
  {
    void TraceError(void*, int32_t level, const Error&) override { std::exit(level); }
  };
  const auto trace = [] {
    alarm(PatienceMs / 1000);
    // std::exit destroys this static sink while its own trace call is still running, so the
    // destructor must not wait for that call.
    static const Fatal sink;
    TraceError(5, Error(1, {}));
  };
  EXPECT_EXIT(trace(), testing::ExitedWithCode(5), "");
}

} // namespace
