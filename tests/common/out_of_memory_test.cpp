/*
 * Builds errors while allocations are made to fail, and checks which record each one ends up with.
 * WithAllocations sets the limit around a single builder call, and the tests then compare the
 * result with the shared static record. That record has to come out unchanged, because later
 * errors fall back on it too.
 */
#include <support/errors.h>
#include <support/failing_allocation.h>

#include <common/error_kind.h>

namespace
{

using namespace Common;
using namespace Testing;

constexpr SourceUnit Unit{"tests/out_of_memory"};

template <typename Make>
Error WithAllocations(size_t allowed, Make make)
{
  // Named, so that the limit lasts until make has returned.
  const FailingAllocation failing(allowed);
  return make();
}

TEST(OutOfMemory, EveryBuilderFallsBackOnTheStaticRecord)
{
  for (const Error& error : {WithAllocations(0, [] { return Error(1, Unit.Here()); }),
                             WithAllocations(0, [] { return Error(1, "narrow", Unit.Here()); }),
                             WithAllocations(0, [] { return Error(1, u"wide", Unit.Here()); }),
                             WithAllocations(0, [] { return Error().AddPosixError(EIO); })})
  {
    EXPECT_EQ(error.Head(), GetOutOfMemoryRecord());
    EXPECT_THAT(error, FailsWith(0xFFF2));
    EXPECT_EQ(error.Head()->Location.File, nullptr);
    EXPECT_EQ(error.Head()->Text(), u"");
  }
  // With the loop's errors gone, the count is back at 1.
  EXPECT_EQ(GetOutOfMemoryRecord()->References, 1U);
}

TEST(OutOfMemory, AReasonNeverChangesASharedRecord)
{
  // The errno's record takes the one allocation, and leaves none for the clone.
  const Error shared(1, Unit.Here());
  EXPECT_EQ(WithAllocations(1, [&] { return Error(shared).AddPosixError(EIO); }).Head(), shared.Head());
  EXPECT_THAT(shared.Reason(), Succeeds());

  Error exhausted = WithAllocations(0, [] { return Error(1, Unit.Here()); });
  // The error reports EIO, yet the static record's own Next stays null.
  EXPECT_THAT(exhausted.AddPosixError(EIO), testing::AllOf(FailsWith(0xFFF2), Because(EIO)));
  EXPECT_EQ(GetOutOfMemoryRecord()->Next, nullptr);
}

} // namespace
