// A node is one open key or value, shared by all its handles. It owns the item, keeps its parent alive, and knows its
// children only while they live. So a key file is written back when the last node in it goes.
//
// Every node has a lock, which guards its item and its table of children. All nodes in one key file have the same one,
// because they have one document. A parent's lock is taken before a child's, and releasing a node takes none.
#pragma once

#include "item.h"

#include <common/event.h>

#include <map>

namespace Common::Registry
{

class NodeIterator;

class Node : public std::enable_shared_from_this<Node>
{
public:
  Node(String name, std::shared_ptr<Node> parent, std::unique_ptr<Item> item);
  ~Node();

  const String& GetName() const { return Name; }

  /// Makes several operations on the node one step.
  ScopedLock<Mutex> Lock() { return ScopedLock(Guard); }

  /// Null once the node has been deleted. Hold the lock for as long as the props live.
  std::unique_ptr<ItemProps> CreateProps();
  /// Null once the node has been deleted.
  std::unique_ptr<NodeIterator> CreateIterator();

  /// An iterator that stands on the node at the end of the path, or null.
  std::unique_ptr<NodeIterator> FindChild(ItemSort sort, std::u16string_view path);
  /// Opens a child, and creates it first if need be.
  Error TryHoldChild(ItemSort sort, const String& name, std::shared_ptr<Node>& child, bool& existed);

private:
  friend class NodeIterator;

  /// Keeps the case of the name.
  using ChildId = std::pair<ItemSort, String>;

  struct Child
  {
    std::weak_ptr<Node> Live;
    std::shared_ptr<Event> Gone;
  };

  static ChildId ChildIdOf(const ItemIterator& at) { return {at.GetSort(), String(at.GetName())}; }

  // These need the lock.
  std::unique_ptr<ItemIterator> Find(ItemSort sort, std::u16string_view name);
  std::shared_ptr<Node> GetChild(const ChildId& id);
  std::shared_ptr<Node> AddChild(const ChildId& id, std::unique_ptr<Item> item);
  Error OpenChildNode(ItemIterator& at, std::shared_ptr<Node>& child);
  Error DeleteChild(ItemIterator& at);

  void Invalidate();

  const String Name;
  const std::shared_ptr<Node> Parent;
  std::map<ChildId, Child> Children;
  Mutex OwnGuard;
  Mutex& Guard;
  std::unique_ptr<Item> ItemPtr;                                            ///< Null once the node has been deleted.
  const std::shared_ptr<Event> Gone = std::make_shared<Event>(true, false); ///< Set when the item has saved itself.
};

/// A cursor over the children of a node. Each operation takes that node's lock.
class NodeIterator
{
public:
  NodeIterator(std::shared_ptr<Node> parent, std::unique_ptr<ItemIterator> at)
    : Parent(std::move(parent)), ItemItr(std::move(at))
  {}

  void Next();
  bool IsValid() const;
  ItemSort GetSort() const;

  Error GetNode(std::shared_ptr<Node>& child) const;
  /// Deletes the current child, and invalidates every node on or below it.
  Error Delete();

private:
  const std::shared_ptr<Node> Parent;
  const std::unique_ptr<ItemIterator> ItemItr;
};

} // namespace Common::Registry
