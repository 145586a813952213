// A top-level key: one key file, read when the item is made and written back when it is destroyed. In between the file
// is neither open nor locked.
#pragma once

#include "file_accessor.h"
#include "tag_item.h"

#include <file/memory_file.h>

#include <optional>

namespace Common::Registry
{

class FileItem final : public Item
{
public:
  /// A file that is missing or cannot be read gives an empty key. A new key is written back even without a change.
  FileItem(std::shared_ptr<FileAccessor> accessor, String name, bool isNew);
  ~FileItem() override;

  bool FoundNoFile() const { return NoFile; }
  /// Why the key can be neither read nor written, as when its file is a link that leads to no file or is not to be
  /// followed, or holds a document that would take more memory than a load allows. Such an item is not written back.
  const Error& Refusal() const { return Refused; }

  std::unique_ptr<ItemIterator> CreateIterator() override { return Root->CreateIterator(); }
  std::unique_ptr<ItemProps> CreateProps() override { return Root->CreateProps(); }
  void MarkDeleted() override { Deleted = true; }
  bool ContainsChildren() const override { return true; }

  Error CreateSubitem(ItemSort sort, const String& name, std::unique_ptr<Item>& item) override
  {
    return Root->CreateSubitem(sort, name, item);
  }

private:
  Error ReadOriginal();
  Error WriteBack();
  /// A file on disk that is too large to load gives a refusal, and the merge must not be written.
  XmlDocument Merge(MemoryFile& onDisk, bool& damaged, Error& refusal) const;
  Error WriteTemp(const XmlDocument& document);

  const String Name;
  const std::shared_ptr<FileAccessor> Accessor;
  /// The bytes that were read. They become a tree again only when someone else has changed the file meanwhile.
  const std::unique_ptr<MemoryFile> OriginalData = CreateMemoryFile();
  XmlDocument CurrentXmlData;
  std::optional<TagItem> Root;
  bool NoFile = false;
  Error Refused;
  bool Loaded = false; ///< Whether OriginalData is a document.
  bool Deleted = false;
  bool Changed;
};

} // namespace Common::Registry
