// A key or value inside a key file: a view of one element of the file's document.
#pragma once

#include "item.h"

#include <xml/tag.h>

namespace Common::Registry
{

class TagItem final : public Item
{
public:
  /// Every change sets `changed`, which belongs to the file.
  TagItem(xml_tag& element, bool& changed) : Element(element), Changed(changed) {}

  std::unique_ptr<ItemIterator> CreateIterator() override;
  std::unique_ptr<ItemProps> CreateProps() override;
  Error CreateSubitem(ItemSort sort, const String& name, std::unique_ptr<Item>& item) override;
  bool ContainsChildren() const override { return true; }

private:
  class Iterator;
  class Props;
  struct Position;

  void MarkChanged();
  bool DeleteChild(size_t index);

  xml_tag& Element;
  bool& Changed;
  std::vector<std::weak_ptr<Position>> Positions; ///< Of the iterators, which a deletion must put right.
};

} // namespace Common::Registry
