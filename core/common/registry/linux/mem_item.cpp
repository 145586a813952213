#include "mem_item.h"

#include "unit.h"

namespace Common::Registry
{

class MemItem::Iterator final : public ItemIterator
{
public:
  explicit Iterator(const MemItem& owner) : Remaining(owner.Entry.Children), Fab(owner.Fab) {}

  void Next() override { Remaining = Remaining.subspan(1); }
  bool IsValid() const override { return !Remaining.empty(); }
  std::u16string_view GetName() const override { return Remaining.front().Name; }
  ItemSort GetSort() const override { return KEY; }

  Error OpenItem(std::unique_ptr<Item>& item) override
  {
    const StandardTree& entry = Remaining.front();
    if (entry.IsLeaf())
      return Fab.Create(*entry.Leaf, item);
    item = std::make_unique<MemItem>(entry, Fab);
    return {};
  }

  Error Delete() override { return Error(REG_NOT_SUPPORTED, Unit.At(1658)); }

private:
  std::span<const StandardTree> Remaining;
  ItemFab& Fab;
};

std::unique_ptr<ItemIterator> MemItem::CreateIterator()
{
  return std::make_unique<Iterator>(*this);
}

Error MemItem::CreateSubitem(ItemSort, const String&, std::unique_ptr<Item>&)
{
  return Error(REG_NOT_SUPPORTED, Unit.At(1666));
}

} // namespace Common::Registry
