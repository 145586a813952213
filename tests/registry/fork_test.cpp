#include "fixture.h"

#include <support/process.h>

namespace RegistryTesting
{
namespace
{

using namespace std::chrono_literals;

constexpr auto Deadline = 5s;

TEST_F(Registry, AChildForkedDuringWriteBacksWritesBackAndExits)
{
  SKIP_UNDER_ADDRESS_SANITIZER();
  // The child's key has a file of its own, or it would mostly wait for the parent's range lock.
  const auto child = [&] { return Create(*Software(), "C"); };
  Set(*child(), "V", "0");
  const ForkTally tally = ForkWhileBusy(
    2, [&] { Set(*K(), "V", "1"); },
    [&] {
      Set(*child(), "V", "1");
      return 0;
    },
    ForksWhileBusy, Deadline);
  EXPECT_EQ(tally.Hangs, 0) << "of " << tally.Forks;
  EXPECT_EQ(tally.Failures, 0);
  EXPECT_EQ(TextsOf(*child()), (Texts{{"V", "1"}}));
  EXPECT_EQ(TextsOf(*K()), (Texts{{"V", "1"}}));
}

TEST_F(Registry, AChildForkedDuringReadsReadsAndExits)
{
  SKIP_UNDER_ADDRESS_SANITIZER();
  Set(*K(), "V", "1");
  const auto read = [&] { return TextsOf(*Open(*Software(), "K")) == Texts{{"V", "1"}}; };
  const ForkTally tally = ForkWhileBusy(
    2, [&] { EXPECT_TRUE(read()); }, [&] { return read() ? 0 : 1; }, ForksWhileBusy, Deadline);
  EXPECT_EQ(tally.Hangs, 0) << "of " << tally.Forks;
  EXPECT_EQ(tally.Failures, 0);
}

} // namespace
} // namespace RegistryTesting
