#include "roots.h"

#include "dir_item.h"
#include "handles.h"
#include "mem_item.h"
#include "names.h"
#include "unit.h"

#include <common/text.h>
#include <common/user_info.h>
#include <file/native_name.h>

#include <algorithm>
#include <cstdlib>

#include <unistd.h>

namespace Common::Registry
{
namespace
{

constexpr MessageKey BrandFolderName{823};
constexpr char16_t ConfigDirectory[] = u"/etc/Korvane";

String GetHomeDirectory()
{
  if (UserInfo user; GetUserInfo(getuid(), user) && !user.Home.empty())
    return FileNameFromNative(user.Home);
  const char* home = getenv("HOME");
  return home ? FileNameFromNative(home) : String();
}

Error DoCreateRegistry(std::unique_ptr<RegKey>& key, uint32_t root, rio_dir* directory,
                       std::unique_ptr<StandardTree> tree)
{
  if (!directory)
    return Error(REG_BAD_ROOT, Unit.At(2140));
  const char16_t* name = GetPredefinedKeyName(root);
  if (!name)
    return Error(REG_BAD_ROOT, Unit.At(2163));

  String rootName = tree->Name;
  auto item = std::make_unique<RootItem>(std::move(tree), CreateCommonDirItemFab(directory->Reopen()));
  return MakeKeyHandle(std::make_shared<Node>(std::move(rootName), nullptr, std::move(item)))->OpenSubkey(name, key);
}

String UserBase(const String& base, const String& home, const char16_t* brand)
{
  return home.empty() ? base : home + u"/." + brand;
}

/// Among the children of `entry`.
const StandardTree* FindEntry(const StandardTree& entry, std::u16string_view name)
{
  const auto found =
    std::ranges::find_if(entry.Children, [&](const auto& child) { return SameRegistryName(child.Name, name); });
  return found == entry.Children.end() ? nullptr : &*found;
}

} // namespace

Error CreateRegistryIn(std::unique_ptr<RegKey>& key, uint32_t root, const String& base, const String& home)
{
  const char16_t* brand = GetMessageText(BrandFolderName);
  if (!brand)
    return Error(REG_BAD_ROOT, Unit.Here("CreateRegistry"));
  const String userBase = UserBase(base, home, brand);

  const auto current = OpenCurrentDir();
  const auto directory = current->OpenDir(u"/");
  if (current->Bad())
    return current->TakeError();
  return DoCreateRegistry(key, root, directory.get(), BuildStandardTree(brand, base, userBase));
}

String KeyFilePathIn(uint32_t root, std::u16string_view path, const String& base, const String& home)
{
  const char16_t* brand = GetMessageText(BrandFolderName);
  const char16_t* rootName = GetPredefinedKeyName(root);
  if (!brand || !rootName)
    return {};
  const auto tree = BuildStandardTree(brand, base, UserBase(base, home, brand));
  for (const StandardTree* entry = FindEntry(*tree, rootName); entry;
       entry = FindEntry(*entry, SplitAtChar(path, KeySeparator)))
  {
    if (entry->IsLeaf())
    {
      const std::u16string_view name = SplitAtChar(path, KeySeparator);
      const StandardTreeLeaf& leaf = *entry->Leaf;
      return name.empty() ? String() : leaf.Directory + u'/' + leaf.Prefix + String(name) + leaf.Suffix;
    }
  }
  return {};
}

} // namespace Common::Registry

Common::Error Common::CreateRegistry(std::unique_ptr<RegKey>& key, uint32_t root, bool)
{
  return Registry::CreateRegistryIn(key, root, Registry::ConfigDirectory, Registry::GetHomeDirectory());
}

String Common::KeyFilePath(uint32_t root, std::u16string_view path)
{
  return Registry::KeyFilePathIn(root, path, Registry::ConfigDirectory, Registry::GetHomeDirectory());
}
