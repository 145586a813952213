#include "block_arena.h"

#include <common/source_unit.h>

#include <algorithm>
#include <cstring>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace Network
{
namespace
{

constexpr Common::SourceUnit Unit{"core/network/session/block_arena"};

constexpr uint64_t RegionSize = 8 << 20;
/// A cache line, so that neighbouring blocks do not share one.
constexpr uint64_t Alignment = 64;
/// Released bytes that stay in memory for the next blocks, since faulting pages in again costs more than receiving
/// into them. Beyond it, released pages go back to the system.
constexpr uint64_t MaxDirtyFree = 8 << 20;

uint64_t RoundUp(uint64_t size, uint64_t unit)
{
  return (size + unit - 1) / unit * unit;
}

uint8_t* RoundUp(uint8_t* address, uint64_t unit)
{
  return reinterpret_cast<uint8_t*>(RoundUp(reinterpret_cast<uintptr_t>(address), unit));
}

uint8_t* RoundDown(uint8_t* address, uint64_t unit)
{
  return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(address) / unit * unit);
}

uint8_t* MapPages(uint64_t size)
{
  void* const pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED)
    throw std::bad_alloc();
  // A huge page would be filled all at once on the first touch of any of its bytes. A system without them refuses,
  // which is as good.
  madvise(pages, size, MADV_NOHUGEPAGE);
  return static_cast<uint8_t*>(pages);
}

} // namespace

PageMapping::PageMapping(uint64_t size) : Size(RoundUp(size, PageSize())), Data(MapPages(Size)) {}

PageMapping::~PageMapping()
{
  // Where the system could not split a mapping, it keeps the range; its memory at least goes back.
  if (!Unit.Assert(munmap(Data, Size) == 0, "munmap(Data, Size) == 0"))
    Unit.Assert(madvise(Data, Size, MADV_DONTNEED) == 0, "madvise(Data, Size, MADV_DONTNEED) == 0");
}

uint64_t PageMapping::PageSize()
{
  static const uint64_t size = sysconf(_SC_PAGESIZE);
  return size;
}

class BlockArena::Return
{
public:
  Return(std::shared_ptr<BlockArena> arena, const Span& taken)
    : Arena(std::move(arena)), Size(taken.Size), Owner(taken.Owner)
  {}

  void operator()(uint8_t* data) const
  {
    // A region left empty is unmapped outside the lock.
    Regions emptied;
    {
      const Common::ScopedLock lock(Arena->Guard);
      emptied = Arena->Release(data, Size, Owner);
    }
  }

private:
  std::shared_ptr<BlockArena> Arena;
  uint64_t Size;
  Region* Owner;
};

BlockArena::~BlockArena() = default;

std::shared_ptr<uint8_t[]> BlockArena::Allocate(uint64_t size)
{
  Unit.Assert(MinBlockSize <= size && size <= MaxBlockSize, "MinBlockSize <= size && size <= MaxBlockSize");
  const uint64_t slot = RoundUp(size, Alignment);
  Carved carved{};
  for (;;)
  {
    {
      const Common::ScopedLock lock(Guard);
      carved = Carve(slot);
    }
    if (carved.Data)
      break;
    Regions added;
    added.emplace_back(RegionSize);
    const Common::ScopedLock lock(Guard);
    Region& region = added.front();
    AddFree({}, region.Pages.Data, {region.Pages.Size, 0, &region});
    Owned.splice(Owned.end(), added);
  }
  std::memset(carved.Data, 0, std::min(size, carved.Taken.Dirty));
  // Should the control block fail, the deleter gives the block back.
  return {carved.Data, Return(shared_from_this(), carved.Taken)};
}

BlockArena::Carved BlockArena::Carve(uint64_t size)
{
  const auto fits = FreeBySize.lower_bound({size, nullptr});
  if (fits == FreeBySize.end())
    return {};
  uint8_t* const data = fits->second;
  const auto found = Free.find(data);
  const Span span = found->second;
  Entries entries = TakeFree(found);
  Span taken = span;
  // Even a rest that no block fits in stays free: a block that took it would keep its pages in memory, which a former
  // block may have filled, and a neighbour's release merges it into a span that blocks fit in again.
  if (span.Size != size)
  {
    taken.Size = size;
    AddFree(std::move(entries), data + size, {span.Size - size, span.Dirty > size ? span.Dirty - size : 0, span.Owner});
  }
  if (taken.Owner->Blocks++ == 0 && EmptyRegion == taken.Owner)
    EmptyRegion = nullptr;
  return {data, taken};
}

void BlockArena::AddFree(Entries entries, uint8_t* data, const Span& span)
{
  if (entries.Address)
  {
    entries.Address.key() = data;
    entries.Address.mapped() = span;
    entries.Size.value() = {span.Size, data};
    Free.insert(std::move(entries.Address));
    FreeBySize.insert(std::move(entries.Size));
  }
  else
  {
    const auto added = Free.emplace(data, span).first;
    try
    {
      FreeBySize.emplace(span.Size, data);
    }
    catch (const std::bad_alloc&)
    {
      Free.erase(added);
      throw;
    }
  }
  DirtyFree += span.Dirty;
}

BlockArena::Entries BlockArena::TakeFree(ByAddress::iterator span)
{
  DirtyFree -= span->second.Dirty;
  Entries entries;
  entries.Size = FreeBySize.extract({span->second.Size, span->first});
  entries.Address = Free.extract(span);
  return entries;
}

BlockArena::Regions BlockArena::Release(uint8_t* data, uint64_t size, Region* owner)
{
  // A block's bytes are all taken to be dirty. Merged with the span behind it, they stay the leading ones.
  Span span{size, size, owner};
  Entries entries;
  if (const auto next = Free.find(data + size); next != Free.end() && next->second.Owner == owner)
  {
    const Span behind = next->second;
    entries = TakeFree(next);
    span = {size + behind.Size, behind.Dirty != 0 ? size + behind.Dirty : size, owner};
  }
  if (const auto after = Free.lower_bound(data); after != Free.begin())
  {
    const auto before = std::prev(after);
    if (before->first + before->second.Size == data && before->second.Owner == owner)
    {
      const Span ahead = before->second;
      data = before->first;
      Entries taken = TakeFree(before);
      if (!entries.Address)
        entries = std::move(taken);
      span = {ahead.Size + span.Size, ahead.Size + span.Dirty, owner};
    }
  }

  Regions emptied;
  if (--owner->Blocks == 0)
  {
    if (EmptyRegion)
    {
      // Spans of its own are left only where one could not be listed.
      const uint8_t* const end = owner->Pages.Data + owner->Pages.Size;
      for (auto left = Free.lower_bound(owner->Pages.Data); left != Free.end() && left->first < end;)
        TakeFree(left++);
      emptied.splice(emptied.end(), Owned, std::ranges::find(Owned, owner, [](Region& region) { return &region; }));
      return emptied;
    }
    EmptyRegion = owner;
  }
  try
  {
    AddFree(std::move(entries), data, span);
  }
  catch (const std::bad_alloc&)
  {
    // The span is lost to blocks until its region goes.
    return emptied;
  }
  // Many pages at a time, from the lowest addresses on, rather than each span as it comes.
  if (DirtyFree > MaxDirtyFree)
    for (auto free = Free.begin(); free != Free.end() && DirtyFree > MaxDirtyFree / 2; ++free)
      Clean(free->first, free->second);
  return emptied;
}

void BlockArena::Clean(uint8_t* data, Span& span)
{
  const uint64_t page = PageMapping::PageSize();
  uint8_t* const dirtyEnd = data + span.Dirty;
  uint8_t* const pagesBegin = RoundUp(data, page);
  uint8_t* const pagesEnd = std::min(RoundDown(data + span.Size, page), RoundUp(dirtyEnd, page));
  if (pagesBegin < pagesEnd)
  {
    // The system fills them with zeros again when they are next touched.
    if (!Unit.Assert(madvise(pagesBegin, pagesEnd - pagesBegin, MADV_DONTNEED) == 0,
                     "madvise(pages, size, MADV_DONTNEED) == 0"))
      return;
    std::fill(data, pagesBegin, 0);
    std::fill(pagesEnd, std::max(pagesEnd, dirtyEnd), 0);
  }
  else
    std::fill(data, dirtyEnd, 0);
  DirtyFree -= span.Dirty;
  span.Dirty = 0;
}

} // namespace Network
