#include "roots.h"

#include "dir_item.h"
#include "handles.h"
#include "mem_item.h"
#include "unit.h"

#include <common/user_info.h>
#include <file/native_name.h>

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

} // namespace

Error CreateRegistryIn(std::unique_ptr<RegKey>& key, uint32_t root, const String& base, const String& home)
{
  const char16_t* brand = GetMessageText(BrandFolderName);
  if (!brand)
    return Error(REG_BAD_ROOT, Unit.Here("CreateRegistry"));
  const String userBase = home.empty() ? base : home + u"/." + brand;

  const auto current = OpenCurrentDir();
  const auto directory = current->OpenDir(u"/");
  if (current->Bad())
    return current->TakeError();
  return DoCreateRegistry(key, root, directory.get(), BuildStandardTree(brand, base, userBase));
}

} // namespace Common::Registry

Common::Error Common::CreateRegistry(std::unique_ptr<RegKey>& key, uint32_t root, bool)
{
  return Registry::CreateRegistryIn(key, root, Registry::ConfigDirectory, Registry::GetHomeDirectory());
}
