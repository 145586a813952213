/*
 * Builds the element tree of a key file and merges three versions of one. The merge goes level by
 * level: children are grouped by name across the versions, one rule decides for each group what
 * survives, and surviving keys are merged in turn. The groups hold only pointers and views into
 * the source trees, so these must stay unchanged until the merge is done.
 */
#include "key_document.h"

#include "unit.h"

namespace Common::Registry
{
namespace
{

xml_tag& Named(xml_tag& element, std::u16string_view name)
{
  SetTagAttribute(element, ATTR_NAME, String(name));
  return element;
}

/// The three versions of one child.
struct MergeEntry
{
  const xml_tag* OriginalData = nullptr;
  const xml_tag* NewData = nullptr;
  const xml_tag* OnDiskData = nullptr;
};

using MergeEntries = std::map<std::u16string_view, MergeEntry>;

MergeEntries CollectChildren(std::string_view tag, const MergeEntry& parent)
{
  MergeEntries entries;
  // The three pointers to members let one loop fill the matching slot of each entry. A version
  // that is null adds nothing, so its slots stay null, which MergeItem reads as absence.
  for (const auto version : {&MergeEntry::OriginalData, &MergeEntry::NewData, &MergeEntry::OnDiskData})
  {
    if (!(parent.*version))
      continue;
    for (const auto& child : (parent.*version)->Children)
    {
      if (child->Name != tag || !child->Attributes.contains(ATTR_NAME))
        continue;
      // Of namesakes in a hand-made file the first counts, because that is the one that is read and written.
      const xml_tag*& slot = entries[ViewAttribute(*child, ATTR_NAME)].*version;
      if (!slot)
        slot = child.get();
    }
  }
  return entries;
}

bool SameContent(const xml_tag& a, const xml_tag& b)
{
  return ViewAttribute(a, ATTR_TYPE) == ViewAttribute(b, ATTR_TYPE) && a.Text.front() == b.Text.front();
}

/// The version that survives, or null when either side has deleted the child.
const xml_tag* MergeItem(const MergeEntry& item)
{
  Unit.Assert(item.OriginalData || item.NewData || item.OnDiskData,
              "item.OriginalData != 0 || item.NewData != 0 || item.OnDiskData != 0", 297);
  // Without an original the child is an addition, and ours wins if both sides made one.
  if (!item.OriginalData)
    return item.NewData ? item.NewData : item.OnDiskData;
  if (!item.NewData || !item.OnDiskData)
    return nullptr;
  // Our change wins over theirs. With original 1, ours 1 and disk 2 the result is 2; with ours 3
  // it is 3.
  return SameContent(*item.NewData, *item.OriginalData) ? item.OnDiskData : item.NewData;
}

} // namespace

XmlDocument NewKeyDocument(std::u16string_view name)
{
  XmlDocument document = std::make_unique<xml_tag>(TAG_ROOT);
  Named(*document, name);
  return document;
}

xml_tag& AddKeyElement(xml_tag& parent, std::u16string_view name)
{
  return Named(AppendChildTag(parent, TAG_KEY), name);
}

xml_tag& AddValueElement(xml_tag& parent, std::u16string_view name)
{
  return Named(AppendChildTag(parent, TAG_VALUE), name);
}

std::u16string_view ViewAttribute(const xml_tag& element, std::string_view name)
{
  const auto found = element.Attributes.find(name);
  return found == element.Attributes.end() ? std::u16string_view() : found->second;
}

void MergeKeyFiles(const xml_tag* original, const xml_tag* current, const xml_tag* onDisk, xml_tag& destination)
{
  const MergeEntry versions{original, current, onDisk};
  for (const auto& [name, entry] : CollectChildren(TAG_VALUE, versions))
  {
    if (const xml_tag* chosen = MergeItem(entry))
    {
      xml_tag& value = AddValueElement(destination, name);
      SetTagAttribute(value, ATTR_TYPE, chosen->getString(ATTR_TYPE));
      value.Text.front() = chosen->Text.front();
    }
  }
  for (const auto& [name, entry] : CollectChildren(TAG_KEY, versions))
  {
    // For a key only survival matters here, not which version was chosen: all three go down, so
    // that changes made on both sides beneath it are combined.
    if (MergeItem(entry))
      MergeKeyFiles(entry.OriginalData, entry.NewData, entry.OnDiskData, AddKeyElement(destination, name));
  }
}

} // namespace Common::Registry
