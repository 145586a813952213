// Goes through a tree in document order without recursion, so that any depth can be written.
#pragma once

#include <xml/tag.h>

namespace Xml
{

/// Empty for a piece that a carelessly edited element lacks.
inline std::u16string_view TextPiece(const xml_tag& tag, size_t index)
{
  return index < tag.Text.size() ? std::u16string_view(tag.Text[index]) : std::u16string_view();
}

/// Calls visitor.Open(tag, depth) for each element, the root being at depth 0. Unless that returns false, it goes on
/// with visitor.Piece(tag, index, depth) before each child and after the last, and ends with visitor.Close(tag, depth).
template <typename Visitor>
void Walk(const xml_tag& root, Visitor& visitor)
{
  struct OpenElement
  {
    const xml_tag* Tag;
    size_t NextPiece;
  };
  std::vector<OpenElement> path;
  const auto open = [&](const xml_tag& tag) {
    if (visitor.Open(tag, path.size()))
      path.push_back({&tag, 0});
  };

  open(root);
  while (!path.empty())
  {
    const xml_tag& tag = *path.back().Tag;
    const size_t index = path.back().NextPiece++;
    visitor.Piece(tag, index, path.size() - 1);
    if (index < tag.Children.size())
      open(*tag.Children[index]);
    else
    {
      path.pop_back();
      visitor.Close(tag, path.size());
    }
  }
}

} // namespace Xml
