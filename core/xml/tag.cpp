#include <xml/tag.h>

#include <common/text.h>

#include <algorithm>
#include <cstdlib>

namespace
{

/// Joins the texts on both sides of a child that goes away.
void JoinAround(String& before, std::u16string_view after, bool firstChild, bool lastChild)
{
  if (before.ends_with(u' ') && (after.starts_with(u' ') || (after.empty() && lastChild)))
    before.pop_back();
  else if (before.empty() && firstChild && after.starts_with(u' '))
    after.remove_prefix(1);
  before += after;
}

/// Gives an element whose caller changed its children, but not its texts, one text piece more than it has children: any
/// missing ones are empty and come at the end, and any beyond are dropped, as a writer never writes them.
void MendTextPieces(xml_tag& tag)
{
  if (tag.Text.size() != tag.Children.size() + 1) [[unlikely]]
    tag.Text.resize(tag.Children.size() + 1);
}

/// Makes sure that inserting one more item will not throw.
template <typename T>
void MakeRoom(std::vector<T>& items)
{
  if (items.size() == items.capacity())
    items.reserve(std::max<size_t>(2 * items.size(), 4));
}

} // namespace

xml_tag::~xml_tag()
{
  // Only leaves are ever destroyed, so nothing recurses; the way back up is kept in Parent. Reversed children can be
  // taken off the back and still go in document order, which is also their order in memory.
  std::reverse(Children.begin(), Children.end());
  for (xml_tag* tag = this; !Children.empty();)
  {
    if (tag->Children.empty())
      tag = tag->Parent;
    else if (xml_tag* next = tag->Children.back().get(); next && !next->Children.empty())
    {
      std::reverse(next->Children.begin(), next->Children.end());
      next->Parent = tag;
      tag = next;
    }
    else
      tag->Children.pop_back();
  }
}

String xml_tag::getString(std::string_view name, std::u16string_view defaultValue) const
{
  const auto found = Attributes.find(name);
  return found != Attributes.end() ? found->second : String(defaultValue);
}

xml_tag* FindChildTag(const xml_tag& tag, std::string_view name)
{
  for (const auto& child : tag.Children)
  {
    if (child->Name == name)
      return child.get();
  }
  return nullptr;
}

void SetTagAttribute(xml_tag& tag, std::string_view name, String value)
{
  tag.Attributes.insert_or_assign(std::string(name), std::move(value));
}

xml_tag& InsertChildTag(xml_tag& tag, size_t position, std::unique_ptr<xml_tag> child)
{
  MendTextPieces(tag);
  position = std::min(position, tag.Text.size());
  // Running out of memory must not leave a text piece without its child.
  MakeRoom(tag.Children);
  tag.Text.emplace(tag.Text.begin() + position);
  child->Parent = &tag;
  return **tag.Children.insert(tag.Children.begin() + (position == 0 ? 0 : position - 1), std::move(child));
}

xml_tag& AppendChildTag(xml_tag& tag, std::string_view name)
{
  MendTextPieces(tag);
  return InsertChildTag(tag, tag.Text.size(), std::make_unique<xml_tag>(name));
}

std::unique_ptr<xml_tag> RemoveChildTag(xml_tag& tag, const xml_tag* child)
{
  const auto found =
    std::find_if(tag.Children.begin(), tag.Children.end(), [&](const auto& each) { return each.get() == child; });
  if (found == tag.Children.end())
    return nullptr;

  MendTextPieces(tag);
  const auto before = tag.Text.begin() + (found - tag.Children.begin());
  JoinAround(before[0], before[1], found == tag.Children.begin(), found + 1 == tag.Children.end());
  tag.Text.erase(before + 1);
  std::unique_ptr<xml_tag> removed = std::move(*found);
  tag.Children.erase(found);
  return removed;
}

int32_t TextToInt32(std::u16string_view text)
{
  return static_cast<int32_t>(TextToInt64(text));
}

uint32_t TextToUInt32(std::u16string_view text)
{
  return static_cast<uint32_t>(TextToUInt64(text));
}

int64_t TextToInt64(std::u16string_view text)
{
  return std::strtoll(Common::NarrowText(text).c_str(), nullptr, 10);
}

uint64_t TextToUInt64(std::u16string_view text)
{
  return std::strtoull(Common::NarrowText(text).c_str(), nullptr, 10);
}
