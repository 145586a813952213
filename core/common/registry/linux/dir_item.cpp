#include "dir_item.h"

#include "file_item.h"
#include "standard_tree.h"
#include "unit.h"

#include <file/helpers.h>

#include <algorithm>
#include <set>

namespace Common::Registry
{
namespace
{

class CommonDirItem final : public Item
{
public:
  CommonDirItem(std::unique_ptr<rio_dir> directory, const StandardTreeLeaf& leaf)
    : Dir(std::move(directory)), Prefix(leaf.Prefix), Suffix(leaf.Suffix)
  {
    Unit.Assert(Dir != nullptr, "Dir.get()", 2008);
  }

  std::unique_ptr<ItemIterator> CreateIterator() override;

  Error CreateSubitem(ItemSort sort, const String& name, std::unique_ptr<Item>& item) override
  {
    if (sort != KEY)
      return Error(REG_NOT_SUPPORTED, Unit.At(2021));
    const String fileName = Prefix + name + Suffix;
    if (!IsUsableFileName(fileName))
      return Error(REG_CREATE_FAILED, Unit.Here());
    auto file = OpenFile(fileName, true);
    if (file->Refusal().Failed())
      return file->Refusal();
    item = std::move(file);
    return {};
  }

private:
  class Iterator;

  bool IsKeyFileName(std::u16string_view name) const
  {
    return name.size() >= Prefix.size() + Suffix.size() && name.starts_with(Prefix) && name.ends_with(Suffix);
  }

  std::u16string_view KeyNameOf(std::u16string_view fileName) const
  {
    if (!IsKeyFileName(fileName))
      return fileName;
    return fileName.substr(Prefix.size(), fileName.size() - Prefix.size() - Suffix.size());
  }

  /// The key files in the directory's own order, the open keys that have no file at present, and the stray entries.
  std::vector<String> ListFiles()
  {
    // This comes first: a key that is no longer open by now has been written, and so is among the entries.
    std::erase_if(OpenFiles, [](const auto& file) { return file.second.expired(); });

    std::vector<String> entries;
    for (const auto entry = Dir->GetIterator(); entry && !entry->Bad(); entry->Next())
      entries.emplace_back(entry->GetName());
    for (const auto& [name, accessor] : OpenFiles)
      entries.push_back(name);
    // A stray entry, such as the folder "Users", must not hide the key file of that name.
    std::stable_partition(entries.begin(), entries.end(), [this](const String& name) { return IsKeyFileName(name); });

    // An entry that is replaced during the walk can turn up again, too.
    std::set<std::u16string_view> seen;
    std::vector<String> names;
    for (const String& name : entries)
    {
      if (seen.insert(KeyNameOf(name)).second)
        names.push_back(name);
    }
    return names;
  }

  std::unique_ptr<FileItem> OpenFile(const String& fileName, bool isNew)
  {
    std::shared_ptr<FileAccessor> accessor = CreateCommonFileAccessor(Dir->Reopen(), fileName);
    OpenFiles[fileName] = accessor;
    return std::make_unique<FileItem>(std::move(accessor), String(KeyNameOf(fileName)), isNew);
  }

  const std::unique_ptr<rio_dir> Dir;
  const String Prefix;
  const String Suffix;
  /// An accessor lives until its key has been written back.
  std::map<String, std::weak_ptr<FileAccessor>> OpenFiles;
};

class CommonDirItem::Iterator final : public ItemIterator
{
public:
  explicit Iterator(CommonDirItem& owner) : Owner(owner), FileNames(owner.ListFiles()) {}

  void Next() override { ++Index; }
  bool IsValid() const override { return Index < FileNames.size(); }
  std::u16string_view GetName() const override { return Owner.KeyNameOf(FileNames[Index]); }
  ItemSort GetSort() const override { return KEY; }

  Error OpenItem(std::unique_ptr<Item>& item) override
  {
    auto file = Owner.OpenFile(FileNames[Index], false);
    if (file->FoundNoFile())
      return Error(REG_ITEM_DELETED, Unit.At(919, "GetNode"));
    if (file->Refusal().Failed())
      return file->Refusal();
    item = std::move(file);
    return {};
  }

  Error Delete() override
  {
    const ScopedLock lock(KeyFileLock);
    const Error error = CreateCommonFileAccessor(Owner.Dir->Reopen(), FileNames[Index])->Remove();
    return error.Failed() ? Error(REG_DELETE_FAILED, Unit.Here()).AttachReason(error) : Error();
  }

private:
  CommonDirItem& Owner;
  const std::vector<String> FileNames;
  size_t Index = 0;
};

std::unique_ptr<ItemIterator> CommonDirItem::CreateIterator()
{
  return std::make_unique<Iterator>(*this);
}

class CommonDirItemFab final : public ItemFab
{
public:
  explicit CommonDirItemFab(std::unique_ptr<rio_dir> root) : Root(std::move(root)) {}

  Error Create(const StandardTreeLeaf& leaf, std::unique_ptr<Item>& item) override
  {
    auto directory = OpenDirectory(leaf.Directory);
    if (!directory)
      return Error(REG_CREATE_FAILED, Unit.At(2094));
    if (Error error = CreateDirTree(*directory, nullptr); error.Failed())
      return error;
    item = std::make_unique<CommonDirItem>(std::move(directory), leaf);
    return {};
  }

private:
  std::unique_ptr<rio_dir> OpenDirectory(const String& path)
  {
    // The nodes that call the fab have different locks, and a directory object is for one thread at a time.
    const ScopedLock lock(Guard);
    return Root ? Root->OpenDir(path.c_str()) : nullptr;
  }

  Mutex Guard;
  const std::unique_ptr<rio_dir> Root;
};

} // namespace

std::unique_ptr<ItemFab> CreateCommonDirItemFab(std::unique_ptr<rio_dir> root)
{
  return std::make_unique<CommonDirItemFab>(std::move(root));
}

} // namespace Common::Registry
