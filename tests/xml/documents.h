// Documents to and from bytes in memory, and a notation for trees. The fuzzers use these too.
#pragma once

#include <common/bytes.h>
#include <file/memory_file.h>
#include <xml/document.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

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

inline void AppendVarint(std::string& bytes, uint32_t value)
{
  for (; value >= 0x80; value >>= 7)
    bytes += static_cast<char>(value | 0x80);
  bytes += static_cast<char>(value);
}

/// Hostile binary files, made without a tree, which would cost what a load of them costs.

/// Version 1 of a root named r with `elements` empty children, in chains of `chainLength` below it, whose name of
/// `nameSize` bytes is spelled out once and then given by its index.
inline std::string ElementFlood(size_t nameSize, uint32_t elements, uint32_t chainLength = 1)
{
  using namespace std::string_literals;
  const uint32_t chains = (elements + chainLength - 1) / chainLength;
  std::string bytes = "BXML\1\1"s + "\0\1r\0"s;
  AppendVarint(bytes, chains + 1);
  bytes += '\0';
  for (uint32_t chain = 0, left = elements; chain < chains; ++chain)
  {
    const uint32_t length = std::min(left, chainLength);
    left -= length;
    for (uint32_t level = 0; level < length; ++level)
    {
      bytes += '\1';
      if (chain == 0 && level == 0)
      {
        AppendVarint(bytes, static_cast<uint32_t>(nameSize));
        bytes += std::string(nameSize, 'n');
      }
      bytes += level + 1 < length ? "\0\2\0"s : "\0\1\0"s;
    }
    // The text after each child.
    bytes += std::string(length, '\0');
  }
  return bytes;
}

/// Version 2 of a root with `elements` children that each carry the same 125 attributes, with values of `valueSize`
/// ASCII bytes. Their names take the sizes in `nameSizes` in turn, and are spelled out once and then given by an index
/// of one byte.
inline std::string AttributeFlood(const std::vector<size_t>& nameSizes, uint32_t elements, size_t valueSize = 0)
{
  using namespace std::string_literals;
  constexpr uint32_t names = 125;
  std::string bytes = "BXML\2\1"s + "\x7F\1r\0\0"s;
  for (uint32_t element = 0; element < elements; ++element)
  {
    bytes += element == 0 ? "\x7E\1c"s : "\x7E"s;
    for (uint32_t index = 1; index <= names; ++index)
    {
      bytes += static_cast<char>(index);
      if (element == 0)
      {
        std::string name(nameSizes[(index - 1) % nameSizes.size()], 'n');
        name[0] = static_cast<char>(index);
        AppendVarint(bytes, static_cast<uint32_t>(name.size()));
        bytes += name;
      }
      AppendVarint(bytes, static_cast<uint32_t>(2 * valueSize));
      bytes += std::string(valueSize, 'v');
    }
    // No more attributes, an empty text, no children, and the empty text after it.
    bytes += "\0\0\0\0"s;
  }
  return bytes + '\0';
}

inline std::string AttributeFlood(size_t nameSize, uint32_t elements, size_t valueSize = 0)
{
  return AttributeFlood(std::vector<size_t>{nameSize}, elements, valueSize);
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
