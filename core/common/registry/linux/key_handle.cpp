/*
 * Implements the key handle and its two iterators on top of shared nodes. Creating goes through
 * TryHoldChild, while opening and deleting go through FindChild, whose result is a cursor on the
 * child that can then yield its node or delete it. Nodes that are found or made are wrapped in new
 * handles. An output handle is set only once every step before it has succeeded.
 */
#include "handles.h"

#include "key_document.h"
#include "names.h"
#include "unit.h"
#include "value_text.h"

#include <common/text.h>

#include <stdexcept>

namespace Common::Registry
{
namespace
{

// A null name ends in an exception and not in an Error, before a view is built from it, which
// would be undefined.
std::u16string_view Required(const char16_t* name)
{
  if (!name)
    throw std::logic_error("a registry name is null");
  return name;
}

/// Visits the children of one sort.
template <typename Interface, ItemSort Sort, auto MakeHandle>
class IteratorImpl final : public Interface
{
  using Handle = decltype(MakeHandle(nullptr));

public:
  // Gives null, not an empty iterator, when the node provides no cursor.
  static std::unique_ptr<Interface> Over(Node& key)
  {
    auto children = key.CreateIterator();
    return children ? std::make_unique<IteratorImpl>(std::move(children)) : nullptr;
  }

  // Skipping at once puts a new iterator on its first match or at the end. Over value a, key b,
  // value c, a key iterator starts at b, and Next passes c and ends.
  explicit IteratorImpl(std::unique_ptr<NodeIterator> children) : Children(std::move(children)) { SkipOtherSort(); }

  void Next() override
  {
    Children->Next();
    SkipOtherSort();
  }

  bool IsValid() override { return Children->IsValid(); }
  // Without as_const this would call itself for ever.
  Handle Get() override { return std::as_const(*this).Get(); }

  Handle Get() const override
  {
    std::shared_ptr<Node> child;
    // Null means that this child gave no node, not that the iteration is over; only IsValid tells
    // that.
    if (Children->GetNode(child).Failed())
      return nullptr;
    return MakeHandle(std::move(child));
  }

private:
  void SkipOtherSort()
  {
    while (Children->IsValid() && Children->GetSort() != Sort)
      Children->Next();
  }

  const std::unique_ptr<NodeIterator> Children;
};

using KeyIteratorImpl = IteratorImpl<RegKey::KeyIterator, KEY, MakeKeyHandle>;
using ValueIteratorImpl = IteratorImpl<RegKey::ValueIterator, VALUE, MakeValueHandle>;

class RegKeyImpl final : public RegKey
{
public:
  explicit RegKeyImpl(std::shared_ptr<Node> node) : NodePtr(std::move(node))
  {
    Unit.Assert(NodePtr != nullptr, "NodePtr", 1194);
  }

  Error GetName(String& name) override
  {
    name = NodePtr->GetName();
    return {};
  }

  std::unique_ptr<ValueIterator> CreateValueIterator() override { return ValueIteratorImpl::Over(*NodePtr); }
  std::unique_ptr<KeyIterator> CreateKeyIterator() override { return KeyIteratorImpl::Over(*NodePtr); }

  Error CreateValue(const char16_t* name, std::unique_ptr<RegValue>& value) override
  {
    std::shared_ptr<Node> child;
    if (Error error = HoldValue(String(Required(name)), child); error.Failed())
      return error;
    value = MakeValueHandle(std::move(child));
    return {};
  }

  Error OpenValue(const char16_t* name, std::unique_ptr<RegValue>& value, bool) override
  {
    const auto found = Find(VALUE, name, 1243);
    if (!found)
      return MakeRegistryValueError(REG_VALUE_NOT_FOUND, name, Unit.At(1246));
    std::shared_ptr<Node> child;
    if (Error error = found->GetNode(child); error.Failed())
      return error;
    value = MakeValueHandle(std::move(child));
    return {};
  }

  Error DeleteValue(const char16_t* name) override
  {
    // Spans lookup and removal, as HoldValue's lock spans making a value and giving it its type,
    // so that neither runs in the middle of the other on this node.
    const auto lock = NodePtr->Lock();
    const auto found = Find(VALUE, name, 1260);
    return found ? found->Delete() : MakeRegistryValueError(REG_VALUE_NOT_FOUND, name, Unit.At(1263));
  }

  // Walks down the path one name at a time and makes the keys that are missing. If a step fails,
  // `key` is not set, but nothing here removes the levels made before it.
  Error CreateSubkey(const char16_t* path, std::unique_ptr<RegKey>& key) override
  {
    std::u16string_view rest = Required(path);
    std::shared_ptr<Node> node = NodePtr;
    do
    {
      // Takes over the reference, which keeps the parent alive during the call and leaves `node`
      // empty to receive the child.
      const std::shared_ptr<Node> parent = std::move(node);
      bool existed = false;
      if (Error error = parent->TryHoldChild(KEY, String(SplitAtChar(rest, KeySeparator)), node, existed);
          error.Failed())
        return error;
    } while (!rest.empty());
    key = MakeKeyHandle(std::move(node));
    return {};
  }

  Error OpenSubkey(const char16_t* path, std::unique_ptr<RegKey>& key) override
  {
    // The path goes to FindChild whole; it is not split here as in CreateSubkey.
    const auto found = Find(KEY, path, 1307);
    if (!found)
      return MakeRegistryKeyError(path, Unit.At(1310));
    std::shared_ptr<Node> child;
    if (Error error = found->GetNode(child); error.Failed())
      return error;
    key = MakeKeyHandle(std::move(child));
    return {};
  }

  Error DeleteSubkey(const char16_t* path) override
  {
    const auto found = Find(KEY, path, 1323);
    return found ? found->Delete() : MakeRegistryKeyError(path, Unit.At(1326));
  }

  Error DeleteSubkey(const char16_t* path, bool) override { return DeleteSubkey(path); }

private:
  // Null when there is no such child, which the callers turn into their own not-found error. A
  // null name throws here, so it never gets as far as those errors. The line number tells the
  // callers' assertions apart.
  std::unique_ptr<NodeIterator> Find(ItemSort sort, const char16_t* name, int assertionLine)
  {
    Unit.Assert(name != nullptr, "name", assertionLine);
    return NodePtr->FindChild(sort, Required(name));
  }

  Error HoldValue(const String& name, std::shared_ptr<Node>& child)
  {
    // One step, or the emptying of a new value could wipe out what another thread has just put there.
    const auto lock = NodePtr->Lock();
    bool existed = false;
    if (Error error = NodePtr->TryHoldChild(VALUE, name, child, existed); error.Failed())
      return error;
    // Asked for even when the value existed, because an item that has no props cannot serve as a
    // value.
    const auto props = child->CreateProps();
    if (!props)
      return Error(REG_BAD_VALUE, Unit.At(1229, "CreateValue"));
    // Only a new value gets the type of a string; one that existed keeps its type and text, so
    // creating it again amounts to opening it.
    if (!existed)
      props->SetAttribute(ATTR_TYPE, String(GetTypeName(String())));
    return {};
  }

  const std::shared_ptr<Node> NodePtr;
};

} // namespace

std::unique_ptr<RegKey> MakeKeyHandle(std::shared_ptr<Node> node)
{
  return std::make_unique<RegKeyImpl>(std::move(node));
}

} // namespace Common::Registry
