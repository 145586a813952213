#include "node.h"

#include "names.h"
#include "unit.h"

#include <common/text.h>

namespace Common::Registry
{

Node::Node(String name, std::shared_ptr<Node> parent, std::unique_ptr<Item> item)
  : Name(std::move(name)), Parent(std::move(parent)),
    Guard(Parent && Parent->ItemPtr->ContainsChildren() ? Parent->Guard : OwnGuard), ItemPtr(std::move(item))
{
  Unit.Assert(ItemPtr != nullptr, "ItemPtr.get()", 761);
}

Node::~Node()
{
  ItemPtr.reset();
  Gone->Set();
}

std::unique_ptr<ItemProps> Node::CreateProps()
{
  const auto lock = Lock();
  return ItemPtr ? ItemPtr->CreateProps() : nullptr;
}

std::unique_ptr<NodeIterator> Node::CreateIterator()
{
  const auto lock = Lock();
  return ItemPtr ? std::make_unique<NodeIterator>(shared_from_this(), ItemPtr->CreateIterator()) : nullptr;
}

std::unique_ptr<NodeIterator> Node::FindChild(ItemSort sort, std::u16string_view path)
{
  std::u16string_view rest = path;
  const std::u16string_view name = SplitAtChar(rest, KeySeparator);
  Unit.Assert(!name.empty(), "!name.empty()", 1345);
  if (sort == VALUE && name != path)
    return nullptr;

  std::shared_ptr<Node> child;
  {
    const auto lock = Lock();
    auto at = ItemPtr ? Find(sort, name) : nullptr;
    if (at && rest.empty())
      return std::make_unique<NodeIterator>(shared_from_this(), std::move(at));
    if (!at || OpenChildNode(*at, child).Failed())
      return nullptr;
  }
  return child->FindChild(sort, rest);
}

Error Node::TryHoldChild(ItemSort sort, const String& name, std::shared_ptr<Node>& child, bool& existed)
{
  const auto lock = Lock();
  if (!ItemPtr)
    return Error(REG_KEY_DELETED, Unit.At(851));

  if (const auto at = Find(sort, name))
  {
    // No lock of ours keeps another process from deleting a key file that was listed a moment ago.
    Error error = OpenChildNode(*at, child);
    existed = !error.Is(REG_ITEM_DELETED);
    if (existed)
      return error;
  }

  std::unique_ptr<Item> item;
  if (Error error = ItemPtr->CreateSubitem(sort, name, item); error.Failed())
    return error;
  child = AddChild({sort, name}, std::move(item));
  existed = false;
  return {};
}

std::unique_ptr<ItemIterator> Node::Find(ItemSort sort, std::u16string_view name)
{
  for (auto at = ItemPtr->CreateIterator(); at->IsValid(); at->Next())
  {
    if (at->GetSort() == sort && SameRegistryName(at->GetName(), name))
      return at;
  }
  return nullptr;
}

std::shared_ptr<Node> Node::GetChild(const ChildId& id)
{
  const auto found = Children.find(id);
  if (found == Children.end())
    return nullptr;
  if (auto child = found->second.Live.lock())
    return child;

  // Another thread may still be writing the child back. To read or delete its file before that would lose the write.
  found->second.Gone->Wait();
  Children.erase(found);
  return nullptr;
}

std::shared_ptr<Node> Node::AddChild(const ChildId& id, std::unique_ptr<Item> item)
{
  Unit.Assert(!GetChild(id), "!GetChild(id)", 866);
  auto child = std::make_shared<Node>(id.second, shared_from_this(), std::move(item));
  Children[id] = {child, child->Gone};
  return child;
}

Error Node::OpenChildNode(ItemIterator& at, std::shared_ptr<Node>& child)
{
  const ChildId id = ChildIdOf(at);
  child = GetChild(id);
  if (child)
    return {};

  std::unique_ptr<Item> item;
  if (Error error = at.OpenItem(item); error.Failed())
    return error;
  child = AddChild(id, std::move(item));
  return {};
}

Error Node::DeleteChild(ItemIterator& at)
{
  const ChildId id = ChildIdOf(at);
  // Held from here on, the child cannot write itself back after the storage has removed it.
  const std::shared_ptr<Node> child = GetChild(id);
  if (Error error = at.Delete(); error.Failed())
    return error;
  if (child)
    child->Invalidate();
  Children.erase(id);
  return {};
}

void Node::Invalidate()
{
  const auto lock = Lock();
  for (const auto& [id, known] : std::exchange(Children, {}))
  {
    if (const auto child = known.Live.lock())
      child->Invalidate();
  }
  ItemPtr->MarkDeleted();
  ItemPtr.reset();
}

void NodeIterator::Next()
{
  const auto lock = Parent->Lock();
  if (IsValid())
    ItemItr->Next();
}

bool NodeIterator::IsValid() const
{
  const auto lock = Parent->Lock();
  return Parent->ItemPtr && ItemItr->IsValid();
}

ItemSort NodeIterator::GetSort() const
{
  const auto lock = Parent->Lock();
  return IsValid() ? ItemItr->GetSort() : KEY;
}

Error NodeIterator::GetNode(std::shared_ptr<Node>& child) const
{
  const auto lock = Parent->Lock();
  return IsValid() ? Parent->OpenChildNode(*ItemItr, child) : Error(REG_KEY_DELETED, Unit.At(911));
}

Error NodeIterator::Delete()
{
  const auto lock = Parent->Lock();
  return IsValid() ? Parent->DeleteChild(*ItemItr) : Error(REG_KEY_DELETED, Unit.At(965));
}

} // namespace Common::Registry
