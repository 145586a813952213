#include "tag_item.h"

#include "key_document.h"
#include "unit.h"

#include <xml/document.h>

#include <functional>

namespace Common::Registry
{
namespace
{

/// The root counts as 1.
uint32_t DepthOf(const xml_tag& element)
{
  uint32_t depth = 1;
  for (const xml_tag* above = element.Parent; above; above = above->Parent)
    ++depth;
  return depth;
}

} // namespace

/// The children that an iterator has yet to visit. New ones are appended, and so fall outside.
struct TagItem::Position
{
  size_t Index = 0;
  size_t End = 0;
  /// The current child, if it has been deleted. Index then stands on its successor already.
  std::shared_ptr<const xml_tag> Deleted;
};

class TagItem::Iterator final : public ItemIterator
{
public:
  explicit Iterator(TagItem& owner) : Owner(owner)
  {
    At->End = Owner.Element.Children.size();
    std::erase_if(Owner.Positions, std::mem_fn(&std::weak_ptr<Position>::expired));
    Owner.Positions.push_back(At);
  }

  void Next() override
  {
    if (!std::exchange(At->Deleted, nullptr))
      ++At->Index;
  }

  bool IsValid() const override { return At->Deleted || At->Index < At->End; }
  std::u16string_view GetName() const override { return ViewAttribute(Current(), ATTR_NAME); }
  ItemSort GetSort() const override { return Current().Name == TAG_VALUE ? VALUE : KEY; }

  Error OpenItem(std::unique_ptr<Item>& item) override
  {
    if (At->Deleted)
      return Error(REG_ITEM_DELETED, Unit.At(919, "GetNode"));
    item = std::make_unique<TagItem>(*Owner.Element.Children[At->Index], Owner.Changed);
    return {};
  }

  Error Delete() override
  {
    if (At->Deleted)
      return Error(REG_KEY_DELETED, Unit.At(972));
    return Owner.DeleteChild(At->Index) ? Error() : Error(REG_DELETE_FAILED, Unit.At(1818));
  }

private:
  const xml_tag& Current() const { return At->Deleted ? *At->Deleted : *Owner.Element.Children[At->Index]; }

  TagItem& Owner;
  const std::shared_ptr<Position> At = std::make_shared<Position>();
};

class TagItem::Props final : public ItemProps
{
public:
  explicit Props(TagItem& owner) : Owner(owner) {}

  String GetAttribute(std::string_view name) const override { return Owner.Element.getString(name); }

  void SetAttribute(std::string_view name, String value) override
  {
    Owner.MarkChanged();
    SetTagAttribute(Owner.Element, name, std::move(value));
  }

  String GetText() const override { return Owner.Element.Text.front(); }

  void SetText(String text) override
  {
    Owner.MarkChanged();
    Owner.Element.Text.front() = std::move(text);
  }

private:
  TagItem& Owner;
};

std::unique_ptr<ItemIterator> TagItem::CreateIterator()
{
  return std::make_unique<Iterator>(*this);
}

std::unique_ptr<ItemProps> TagItem::CreateProps()
{
  return std::make_unique<Props>(*this);
}

Error TagItem::CreateSubitem(ItemSort sort, const String& name, std::unique_ptr<Item>& item)
{
  // The file must load again, and a key needs one more level for its values.
  if (DepthOf(Element) + (sort == VALUE ? 1 : 2) > MAX_XML_DEPTH)
    return Error(REG_CREATE_FAILED, Unit.Here());

  MarkChanged();
  xml_tag& child = sort == VALUE ? AddValueElement(Element, name) : AddKeyElement(Element, name);
  item = std::make_unique<TagItem>(child, Changed);
  return {};
}

void TagItem::MarkChanged()
{
  Changed = true;
  // Foreign and nameless elements are listed too, but a write-back drops them. Those that hold a change must stay.
  for (xml_tag* element = &Element; element->Parent; element = element->Parent)
  {
    if (element->Name != TAG_VALUE)
      element->Name = TAG_KEY;
    if (!element->Attributes.contains(ATTR_NAME))
      SetTagAttribute(*element, ATTR_NAME, {});
  }
}

bool TagItem::DeleteChild(size_t index)
{
  MarkChanged();
  const std::shared_ptr<const xml_tag> child = RemoveChildTag(Element, Element.Children[index].get());
  if (!child)
    return false;

  for (const auto& known : Positions)
  {
    const auto position = known.lock();
    if (!position || index >= position->End)
      continue;
    --position->End;
    if (index < position->Index)
      --position->Index;
    else if (index == position->Index && !position->Deleted)
      position->Deleted = child;
  }
  return true;
}

} // namespace Common::Registry
