// Documents to and from bytes in memory, and a notation for trees. The fuzzers use these too.
#pragma once

#include <common/bytes.h>
#include <file/memory_file.h>
#include <xml/document.h>

#include <cstdio>
#include <string>

namespace Testing
{

/// Hands out its bytes no more than `step` at a time, as a pipe may.
class TricklingFile final : public i_file
{
public:
  explicit TricklingFile(std::string_view bytes, size_t step = SIZE_MAX) : Unread(bytes), Step(step) {}

  void Read(void* buffer, uint64_t size, uint64_t& done) override
  {
    done = Unread.copy(static_cast<char*>(buffer), std::min(size, Step));
    Unread.remove_prefix(done);
  }

  std::string_view Unread;

private:
  size_t Step;
};

/// Printable ASCII as it is, and any other unit as in \000A.
inline std::string Quote(std::u16string_view text)
{
  std::string quoted = "'";
  for (const char16_t unit : text)
  {
    char spelled[8];
    std::snprintf(spelled, sizeof spelled, unit >= ' ' && unit <= '~' && unit != '\\' ? "%c" : "\\%04X", unit);
    quoted += spelled;
  }
  return quoted + "'";
}

/// As in a[id='1']('before' b('') 'after'), with every text piece.
inline std::string Describe(const xml_tag& tag)
{
  std::string text = tag.Name;
  for (const auto& [name, value] : tag.Attributes)
    text += '[' + name + '=' + Quote(value) + ']';
  text += '(' + Quote(tag.Text.at(0));
  for (size_t i = 0; i < tag.Children.size(); ++i)
  {
    text += tag.Children[i]->Parent == &tag ? " " : " orphan ";
    text += Describe(*tag.Children[i]) + ' ' + Quote(tag.Text.at(i + 1));
  }
  return text + ')';
}

struct LoadResult
{
  XmlDocument Document;
  uint32_t Line = 0;
  uint32_t Column = 0;
  bool Loaded = false;

  /// The tree, or "empty", or the place of the failure as in "fails at 2:17".
  std::string Outcome() const
  {
    if (!Loaded)
      return "fails at " + std::to_string(Line) + ':' + std::to_string(Column);
    return Document ? Describe(*Document) : "empty";
  }
};

inline LoadResult Load(i_file& file)
{
  LoadResult result;
  result.Loaded = LoadXmlDocument(result.Document, file, result.Line, result.Column);
  return result;
}

inline LoadResult Load(std::string_view bytes, size_t step = SIZE_MAX)
{
  TricklingFile file(bytes, step);
  return Load(file);
}

inline std::string Contents(Common::MemoryFile& file)
{
  return std::string(Common::AsText({file.GetData(), file.GetSize()}));
}

inline std::string Save(const XmlDocument& document, uint32_t flags)
{
  const auto file = Common::CreateMemoryFile();
  SaveXmlDocument(document, *file, flags);
  return Contents(*file);
}

/// What a binary load of the tree counts against its budget: a node and a name for each element and each attribute.
inline size_t TreeBytes(const xml_tag& tag)
{
  size_t bytes = XML_ELEMENT_COST + tag.Name.size();
  for (const auto& [name, value] : tag.Attributes)
    bytes += XML_ATTRIBUTE_COST + name.size();
  for (const auto& child : tag.Children)
    bytes += TreeBytes(*child);
  return bytes;
}

inline void AppendVarint(std::string& bytes, uint32_t value)
{
  for (; value >= 0x80; value >>= 7)
    bytes += static_cast<char>(value | 0x80);
  bytes += static_cast<char>(value);
}

/// A binary root with `elements` children that each carry the same 255 attributes with empty values. The names, of
/// `nameSize` bytes from 3 up, are spelled out once and then only referred to. Made without a tree, which would cost
/// what a load of it costs.
inline std::string AttributeFlood(size_t nameSize, uint32_t elements)
{
  using namespace std::string_literals;
  std::string bytes = "BXML\1\1"s + "\0\1r\0"s;
  AppendVarint(bytes, elements + 1);
  bytes += '\0';
  for (uint32_t element = 0; element < elements; ++element)
  {
    bytes += "\0\xFF"s;
    for (uint32_t index = 1; index <= UINT8_MAX; ++index)
    {
      AppendVarint(bytes, index);
      if (element == 0)
      {
        std::string name(nameSize, 'n');
        const std::string number = std::to_string(index);
        AppendVarint(bytes, static_cast<uint32_t>(nameSize));
        bytes += name.replace(0, number.size(), number);
      }
      bytes += '\0';
    }
    bytes += "\1\0\0"s;
  }
  return bytes;
}

/// A root with a single line of descendants, `depth` elements in all.
inline XmlDocument Chain(size_t depth)
{
  XmlDocument document = std::make_unique<xml_tag>("a");
  for (xml_tag* tag = document.get(); --depth > 0;)
    tag = &AppendChildTag(*tag, "a");
  return document;
}

} // namespace Testing
