// Where the larger blocks of a session come from: regions of pages from the system, from which blocks are carved side
// by side. The process so holds one mapping for each region, however many blocks it carries, and a block costs the
// pages that its bytes lie on, not whole pages of its own.
#pragma once

#include <common/mutex.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>

namespace Network
{

/// Pages straight from the system, which fills each with zeros only when it is first touched, and takes them back
/// when this is destroyed.
class PageMapping
{
public:
  /// Throws std::bad_alloc.
  explicit PageMapping(uint64_t size);
  PageMapping(const PageMapping&) = delete;
  PageMapping& operator=(const PageMapping&) = delete;
  ~PageMapping();

  static uint64_t PageSize();

  const uint64_t Size; ///< Whole pages.
  uint8_t* const Data;
};

/// Any thread may allocate and release. Blocks keep the arena alive.
class BlockArena : public std::enable_shared_from_this<BlockArena>
{
public:
  /// The smallest block worth carving: the heap serves smaller ones well. A free span may be smaller.
  static constexpr uint64_t MinBlockSize = 16 << 10;
  /// The largest block carved. Larger ones take a mapping of their own, whose unused end is less than a page.
  static constexpr uint64_t MaxBlockSize = 2 << 20;

  /// Made by std::make_shared alone.
  BlockArena() = default;
  BlockArena(const BlockArena&) = delete;
  BlockArena& operator=(const BlockArena&) = delete;
  ~BlockArena();

  /// `size` zero bytes, from MinBlockSize to MaxBlockSize. The pages under them that the system has not touched yet
  /// stay so, and so cost nothing until written. Throws std::bad_alloc.
  std::shared_ptr<uint8_t[]> Allocate(uint64_t size);

private:
  struct Region
  {
    explicit Region(uint64_t size) : Pages(size) {}

    PageMapping Pages;
    uint64_t Blocks = 0;
  };
  struct Span
  {
    uint64_t Size;
    uint64_t Dirty; ///< Its leading bytes that may hold other than zeros. Those after them are zero.
    Region* Owner;
  };
  using ByAddress = std::map<uint8_t*, Span>;
  using BySize = std::set<std::pair<uint64_t, uint8_t*>>;
  /// A free span's entries, which another span may take over without an allocation.
  struct Entries
  {
    ByAddress::node_type Address;
    BySize::node_type Size;
  };
  struct Carved
  {
    uint8_t* Data;
    Span Taken;
  };
  using Regions = std::list<Region>;
  class Return;

  // Under Guard.
  Carved Carve(uint64_t size);
  /// Allocates only where `entries` are empty. Throws std::bad_alloc, and then has changed nothing.
  void AddFree(Entries entries, uint8_t* data, const Span& span);
  Entries TakeFree(ByAddress::iterator span);
  /// Returns the region to give back to the system, when the block left it empty. Allocates nothing that may fail.
  Regions Release(uint8_t* data, uint64_t size, Region* owner);
  /// Zeros a free span, giving its whole pages back to the system.
  void Clean(uint8_t* data, Span& span);

  Common::Mutex Guard;
  Regions Owned;
  ByAddress Free;
  BySize FreeBySize;             ///< For the smallest span that fits.
  uint64_t DirtyFree = 0;        ///< The sum of the free spans' Dirty.
  Region* EmptyRegion = nullptr; ///< At most one is kept for the next blocks.
};

} // namespace Network
