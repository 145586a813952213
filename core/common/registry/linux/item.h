// Items hide where a key or value is stored: in the fixed tree of predefined keys, as a directory, as a file in it, or
// as an element in that file. They have no locks. Each belongs to one node, which locks for it and for its iterators
// and props, and which uses neither of these once the item is gone.
#pragma once

#include <common/error.h>

#include <memory>
#include <string_view>

namespace Common::Registry
{

enum ItemSort : uint32_t
{
  KEY = 0,
  VALUE = 1,
};

class Item;

/// A cursor over the children that an item had when the cursor was made.
class ItemIterator : NonCopyable
{
public:
  ~ItemIterator() override = default;

  virtual void Next() = 0;
  /// The other operations need a valid iterator.
  virtual bool IsValid() const = 0;
  /// Good until the next operation.
  virtual std::u16string_view GetName() const = 0;
  virtual ItemSort GetSort() const = 0;
  /// REG_ITEM_DELETED when the child has gone since the iterator was made.
  virtual Error OpenItem(std::unique_ptr<Item>& item) = 0;
  /// Removes the child from the storage, or fails and changes nothing. The iterator does not move.
  virtual Error Delete() = 0;
};

/// The attributes and the text of a value.
class ItemProps : NonCopyable
{
public:
  ~ItemProps() override = default;

  virtual String GetAttribute(std::string_view name) const = 0;
  virtual void SetAttribute(std::string_view name, String value) = 0;
  virtual String GetText() const = 0;
  virtual void SetText(String text) = 0;
};

class Item : NonCopyable
{
public:
  ~Item() override = default;

  virtual std::unique_ptr<ItemIterator> CreateIterator() = 0;
  /// Null for an item outside the key files.
  virtual std::unique_ptr<ItemProps> CreateProps() { return nullptr; }
  /// Tells the item that it must not save itself when it is destroyed.
  virtual void MarkDeleted() {}
  virtual Error CreateSubitem(ItemSort sort, const String& name, std::unique_ptr<Item>& item) = 0;

  /// Whether the children's items are views of this item's own data, so that one lock must guard them all.
  virtual bool ContainsChildren() const { return false; }
};

struct StandardTreeLeaf;

/// Makes the item of a mapped directory.
class ItemFab
{
public:
  virtual ~ItemFab() = default;

  virtual Error Create(const StandardTreeLeaf& leaf, std::unique_ptr<Item>& item) = 0;
};

} // namespace Common::Registry
