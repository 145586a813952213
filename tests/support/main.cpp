// The main function of every test program. It makes an unexpected safe assertion fail the test.
#include "errors.h"

#include <common/mutex.h>

#include <cstdlib>

namespace
{

OUTLIVES_STATICS Common::Mutex AssertionsLock;
OUTLIVES_STATICS std::vector<std::string> Assertions;

void RecordAssertion(int32_t, uint32_t, uint32_t, const char* text)
{
  const Common::ScopedLock lock(AssertionsLock);
  Assertions.emplace_back(text);
}

class AssertionCheck final : public testing::EmptyTestEventListener
{
  void OnTestEnd(const testing::TestInfo&) override
  {
    for (const std::string& message : Testing::TakeAssertions())
      ADD_FAILURE() << message;
  }
};

} // namespace

std::vector<std::string> Testing::TakeAssertions()
{
  const Common::ScopedLock lock(AssertionsLock);
  return std::exchange(Assertions, {});
}

#ifdef __SANITIZE_THREAD__
// Children that the tests fork leave by exit(), where each would otherwise sleep for a second.
extern "C" [[gnu::visibility("default")]] const char* __tsan_default_options()
{
  return "atexit_sleep_ms=0";
}
#endif

int main(int argc, char** argv)
{
  setenv("KORVANE_SAFE_ASSERT", "event", 1);
  Common::SetSafeAssertEventSink(RecordAssertion);

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::InitGoogleMock(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new AssertionCheck);
  return RUN_ALL_TESTS();
}
