// The predefined keys that map to no directory. They can be listed and opened, and never changed.
#pragma once

#include "item.h"
#include "standard_tree.h"

namespace Common::Registry
{

class MemItem : public Item
{
public:
  MemItem(const StandardTree& entry, ItemFab& fab) : Entry(entry), Fab(fab) {}

  std::unique_ptr<ItemIterator> CreateIterator() override;
  Error CreateSubitem(ItemSort sort, const String& name, std::unique_ptr<Item>& item) override;

private:
  class Iterator;

  const StandardTree& Entry;
  ItemFab& Fab;
};

/// Owns what all the items below it refer to.
class RootItem final : public MemItem
{
public:
  RootItem(std::unique_ptr<StandardTree> tree, std::unique_ptr<ItemFab> fab)
    : MemItem(*tree, *fab), StandardTreeHolder(std::move(tree)), FabHolder(std::move(fab))
  {}

private:
  const std::unique_ptr<StandardTree> StandardTreeHolder;
  const std::unique_ptr<ItemFab> FabHolder;
};

} // namespace Common::Registry
