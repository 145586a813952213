/*
 * Pins down what callers of the file and directory interfaces depend on: the position of virtual
 * operations in their tables, the offsets of fields in request structures, and the failures that
 * unsupported operations leave behind. BareDir overrides little beyond simple answers, so calls on
 * it reach the behaviour it inherits from i_dir. The last two tests follow identifiers as they are
 * copied, once through ResolveSymLinks and once directly. Expected slots, offsets and source
 * positions are written as plain numbers, so a reordering in the headers shows up as a mismatch.
 */
#include "on_disk.h"

#include <file/requests.h>

#include <bit>

namespace
{

using namespace Testing;

// Supplies the place of origin for the failures that a test raises itself.
constexpr Common::SourceUnit Unit{"tests/file"};

/// A read-only directory, with no more than the interface demands.
class BareDir : public i_dir
{
  std::unique_ptr<ri_file> OpenI(const char16_t*, bool) override { return nullptr; }
  std::unique_ptr<ri_file> OpenI(iterator*, bool) override { return nullptr; }
  std::unique_ptr<ri_file> OpenI(const file_identifier*, bool) override { return nullptr; }
  // This opener gives an object where the others give null; the ResolveSymLinks test expects to
  // get a directory from a BareDir.
  std::unique_ptr<i_dir> DoOpenDir(const char16_t*) override { return std::make_unique<BareDir>(); }
  std::unique_ptr<i_dir> DoOpenDir(iterator*) override { return nullptr; }
  std::unique_ptr<i_dir> DoOpenDir(const file_identifier*) override { return nullptr; }
  std::unique_ptr<i_dir> DoOpenParentDir(const char16_t*&) override { return nullptr; }
  std::unique_ptr<iterator> GetIterator() override { return nullptr; }
  std::unique_ptr<iterator> GetIterator(const char16_t*) override { return nullptr; }
  std::unique_ptr<iterator> GetIterator(const file_identifier*) override { return nullptr; }
  std::unique_ptr<iterator> GetSelfIterator() override { return nullptr; }
  DirRelation Compare(i_dir*) override { return DIR_UNRELATED; }
  int CompareIdentifiers(const file_identifier*, const file_identifier*) override { return 0; }
};

/// The place of a virtual operation in its table, counted from 1, as the platform's ABI encodes it.
template <typename Operation>
size_t SlotOf(Operation operation)
{
  // A pointer to a member function takes two words here, and for a virtual one the first holds the
  // byte offset in the table, with 1 added on some platforms. The division drops that 1: with
  // pointers of 8 bytes the third operation is stored as 17, 17 / 8 is 2, and adding 1 gives 3.
  return std::bit_cast<std::array<size_t, 2>>(operation)[0] / sizeof(void*) + 1;
}

TEST(Interfaces, KeepTheOrderOfTheirOperations)
{
  using Entry = i_dir::iterator;
  // A caller built against these interfaces calls by position, so an operation put in anywhere but
  // at the end shifts those after it. IsHidden at 18, for example, is stored as 17 * 8 + 1 = 137,
  // and 137 / 8 + 1 gives 18 again.
  const std::pair<size_t, size_t> slots[] = {
    {SlotOf(&file_object::IOCTL), 3},      {SlotOf(&i_file::Read), 1},
    {SlotOf(&o_file::Flush), 2},           {SlotOf(&sized_file::GetSize), 2},
    {SlotOf(&raccess_file::Seek), 5},      {SlotOf(&raccess_file::Unlock), 8},
    {SlotOf(&ri_file::LockShared), 4},     {SlotOf(&ro_file::LockExclusive), 6},
    {SlotOf(&i_dir::GetSelfIterator), 13}, {SlotOf(&i_dir::GetFeatureMask), 17},
    {SlotOf(&i_dir::IOCTL), 23},           {SlotOf(&i_dir::Reserved29), 29},
    {SlotOf(&o_dir::CreateDir), 6},        {SlotOf(&o_dir::IOCTL), 13},
    {SlotOf(&rio_dir::Create), 38},        {SlotOf(&Entry::Next), 3},
    {SlotOf(&Entry::GetType), 11},         {SlotOf(&Entry::IsHidden), 18},
    {SlotOf(&Entry::GetLinkTarget), 27},
  };
  for (const auto& [actual, expected] : slots)
    EXPECT_EQ(actual, expected);
}

TEST(Interfaces, RequestsKeepTheirLayout)
{
  // Measures the distance within a real object, because the offsetof macro is only sure to work
  // for standard-layout types. Request and Field are deduced from the member pointer.
  const auto offsetOf = []<typename Request, typename Field>(Field Request::*field) {
    const Request request;
    return reinterpret_cast<const char*>(&(request.*field)) - reinterpret_cast<const char*>(&request);
  };
  EXPECT_EQ(SectorRequest().Code, 0x43455347U);
  EXPECT_EQ(offsetOf(&SectorRequest::Flag), 24);
  EXPECT_EQ(offsetOf(&DeviceControlRequest::ErrorNumber), 28);
  EXPECT_EQ(offsetOf(&SetFileTimesRequest::AccessTime), 24);
  EXPECT_EQ(offsetOf(&SetEntryTimesRequest::AccessTime), 32);
  EXPECT_EQ(offsetOf(&SystemPathRequest::Minor), 36);
  EXPECT_EQ(offsetOf(&GetItemValueByNameRequest::Value), 16);
}

TEST(Interfaces, WhatADirectoryDoesNotSupportReplacesAPendingFailure)
{
  BareDir bare;
  const auto disk = OpenCurrentDir();
  ioctl_request request{RequestCode("NONE")};
  // Starts away from zero, so that the zeros expected at the end prove that GetDriveSize wrote all
  // three.
  uint64_t sizes[] = {1, 1, 1};
  // Two calls share this buffer. With length 0 nothing may be written, so the "a" survives; the
  // call that starts at labels + 1 with length 2 must put a terminator over the "b". Together they
  // leave "a".
  char16_t labels[] = u"ab";
  const struct
  {
    file_object& Object;
    std::function<void()> Call;
    const char* Function;
    // Compared exactly, so this number has to follow when the statement that raises the failure
    // moves.
    uint32_t Line;
  } cases[] = {
    {bare, [&] { EXPECT_FALSE(bare.OpenSpecialDir(SPECIAL_DIR_HOME)); }, "OpenSpecialDir", 178},
    {bare, [&] { bare.GetDriveSize(sizes[0], sizes[1], sizes[2]); }, "GetDriveSize", 27},
    {bare, [&] { bare.GetVolumeLabel(labels, 0); }, "GetVolumeLabel", 35},
    {bare, [&] { bare.GetVolumeLabel(labels + 1, 2); }, "GetVolumeLabel", 35},
    {bare, [&] { bare.EnableNotification(nullptr); }, "EnableNotification", 196},
    {*disk, [&] { disk->SetDOSAttributes(u"x", 0); }, "SetDOSAttributes", 232},
    {*disk, [&] { static_cast<o_dir&>(*disk).IOCTL(&request); }, "IOCTL", 194},
  };
  for (const auto& c : cases)
  {
    // Puts a different failure in place first. If the call kept it, as other operations keep the
    // first failure, the check below would still find FILE_CANCELLED.
    c.Object.Fail(FILE_CANCELLED, Unit.Here());
    c.Call();
    EXPECT_THAT(c.Object.GetError(), AllOf(FailsWith(FILE_NOT_SUPPORTED), RaisedAt(c.Function, c.Line)));
  }
  EXPECT_THAT(sizes, testing::Each(0));
  EXPECT_EQ(String(labels), u"a");
}

TEST(Interfaces, ResolveSymLinksCopiesTheDirectoryAndTheIdentifier)
{
  // A Clone that gives null plays the part of a copy for which there was no memory.
  struct Uncopyable : file_identifier
  {
    std::unique_ptr<file_identifier> Clone() const override { return nullptr; }
  } uncopyable;
  const the_identifier identifier(u"x", "x", 2);
  BareDir bare;
  const auto resolve = [&](const file_identifier* entry) {
    // Only whether each half is there gets out of the lambda; the objects themselves end here.
    const auto [directory, copy] = bare.ResolveSymLinks(entry);
    return std::pair(directory != nullptr, copy != nullptr);
  };

  EXPECT_EQ(resolve(&identifier), std::pair(true, true));
  // No identifier to copy is not a failure: the directory comes alone.
  EXPECT_EQ(resolve(nullptr), std::pair(true, false));
  EXPECT_EQ(resolve(&uncopyable), std::pair(false, false));
  EXPECT_THAT(bare.GetError(), AllOf(FailsWith(FILE_OUT_OF_MEMORY), RaisedAt("ResolveSymLinks", 49)));
  // GetError has left the out-of-memory failure pending. While it is there the directory is still
  // given, but the identifier is not copied.
  EXPECT_EQ(resolve(&identifier), std::pair(true, false));
}

TEST(Identifier, CopiesShareABlockThatOutlivesTheFirst)
{
  // The length cuts the bytes off after "raw", and the copy must read as a terminated string
  // although the source goes on with "XX".
  auto first = std::make_unique<the_identifier>(u"name", "rawXX", 3);
  const char* raw = first->GetRawBytes();
  const auto clone = first->Clone();
  // From here on raw is valid only because the clone holds the same block.
  first.reset();

  const auto& copy = dynamic_cast<the_identifier&>(*clone);
  EXPECT_EQ(copy.GetRawBytes(), raw);
  EXPECT_STREQ(raw, "raw");
  EXPECT_EQ(String(copy.GetName()), u"name");

  // The temporary is gone at the end of this statement, so its empty name has to live somewhere
  // that no identifier owns. The comparison of pointers below shows that a null name and an empty
  // one share that place.
  const char16_t* emptyName = the_identifier(nullptr, nullptr, 0).GetName();
  const the_identifier empty(u"", "", 0);
  EXPECT_EQ(empty.GetName(), emptyName);
  EXPECT_EQ(*emptyName, 0);
  EXPECT_EQ(empty.GetRawBytes(), nullptr);
}

} // namespace
