#include "standard_tree.h"

#include "names.h"
#include "unit.h"

#include <common/registry/registry.h>
#include <common/text.h>

namespace Common::Registry
{
namespace
{

constexpr char16_t KeyFileSuffix[] = u".config";
constexpr char16_t UserKeyFilePrefix[] = u".hkcu_";

void AddStandardTreePath(StandardTree& tree, std::u16string_view path, StandardTreeLeaf leaf)
{
  Unit.Assert(!tree.IsLeaf(), "!tree.IsLeaf()", 1559);
  const String name(SplitAtChar(path, KeySeparator));
  Unit.Assert(!name.empty(), "!name.empty()", 1564);
  if (path.empty())
    return tree.Children.push_back({name, std::move(leaf)});

  auto child = std::ranges::find(tree.Children, name, &StandardTree::Name);
  if (child == tree.Children.end())
    child = tree.Children.insert(child, {name});
  AddStandardTreePath(*child, path, std::move(leaf));
}

} // namespace

const char16_t* GetPredefinedKeyName(uint32_t root)
{
  switch (root)
  {
  case HKEY_CLASSES_ROOT:
    return u"HKEY_CLASSES_ROOT";
  case HKEY_CURRENT_USER:
    return u"HKEY_CURRENT_USER";
  case HKEY_LOCAL_MACHINE:
    return u"HKEY_LOCAL_MACHINE";
  case HKEY_USERS:
    return u"HKEY_USERS";
  default:
    return nullptr;
  }
}

std::unique_ptr<StandardTree> BuildStandardTree(const String& brand, const String& base, const String& userBase)
{
  auto tree = std::make_unique<StandardTree>(StandardTree{u"root"});
  const auto map = [&](uint32_t root, const String& below, String directory, String prefix = {}) {
    AddStandardTreePath(*tree, GetPredefinedKeyName(root) + below,
                        {std::move(directory), std::move(prefix), KeyFileSuffix});
  };
  map(HKEY_LOCAL_MACHINE, u"\\Software\\" + brand, base);
  map(HKEY_LOCAL_MACHINE, u"\\Software\\Policies\\" + brand, base + u"/Policies");
  map(HKEY_CLASSES_ROOT, {}, base + u"/ClassesRoot");
  map(HKEY_USERS, {}, base + u"/Users");
  map(HKEY_CURRENT_USER, {}, userBase, UserKeyFilePrefix);
  return tree;
}

} // namespace Common::Registry
