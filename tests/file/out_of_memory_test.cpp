/*
 * Lets allocations fail around a single call, then checks that the object reports the error and
 * that its earlier state is intact.
 */
#include "on_disk.h"

#include <support/failing_allocation.h>

#include <file/memory_file.h>

namespace
{

using namespace Testing;

TEST(FileOutOfMemory, AMemoryFileKeepsItsContents)
{
  const auto file = Common::CreateMemoryFile();
  Write(*file, "abc", 3);
  const char block[100] = {};
  // Starts at 1, so that the check for 0 proves that the failed write set it.
  uint64_t done = 1;
  {
    const FailingAllocation failing;
    file->Write(block, sizeof(block), done);
  }
  EXPECT_EQ(done, 0U);
  EXPECT_TRUE(file->TakeError().Failed());
  {
    const FailingAllocation failing;
    file->Truncate(100);
  }
  EXPECT_TRUE(file->TakeError().Failed());
  file->Rewind();
  EXPECT_EQ(ReadUpTo(*file, 100), "abc");
}

TEST(FileOutOfMemory, AListingThatCannotBeMadeLeavesNothingOpen)
{
  const auto directory = OpenCurrentDir();
  // Counted once the directory is open, so that a difference can only come from the failed
  // listing.
  const size_t descriptors = CountOpenDescriptors();
  std::unique_ptr<i_dir::iterator> listing;
  {
    const FailingAllocation failing;
    listing = directory->GetIterator();
  }
  EXPECT_EQ(listing, nullptr);
  EXPECT_TRUE(directory->Bad());
  EXPECT_EQ(CountOpenDescriptors(), descriptors);
}

} // namespace
