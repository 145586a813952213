#include <xml/document.h>

#include "characters.h"
#include "tree_check.h"
#include "walk.h"

#include <common/source_unit.h>
#include <file/errors.h>
#include <xml/binary.h>
#include <xml/escape.h>

#include <utility>

namespace
{

constexpr Common::SourceUnit WriterUnit{"core/xml/writer"};

constexpr std::string_view LineBreak = "\r\n";
constexpr std::string_view PreserveName = "xml:space";
constexpr std::string_view Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";

void AppendComment(std::string& buffer, std::u16string_view text)
{
  constexpr uint32_t zeroWidthSpace = 0x200B;
  constexpr uint32_t replacement = 0xFFFD;

  buffer += "<!-- ";
  while (!text.empty())
  {
    const uint32_t point = Xml::TakeCodePoint(text);
    if (point == '\n')
      buffer += '\r';
    // A comment must not hold "--", and has no way to escape it.
    if (point == '-' && buffer.back() == '-')
      AppendUtf8CodePoint(buffer, zeroWidthSpace);
    AppendUtf8CodePoint(buffer, Xml::IsCharacter(point) ? point : replacement);
  }
  buffer += " -->";
}

class TextWriter
{
public:
  TextWriter(o_file& file, uint32_t level, const xml_tag& root)
    : Output(file, [&root] { return Xml::CheckTextTree(root); }), Buffer(Output.Buffer),
      Indented(level != XML_UNFORMATTED), FirstLevel(level)
  {}

  /// What stands before the element or after it.
  void Append(std::string_view text) { Buffer += text; }

  bool Open(const xml_tag& tag, size_t depth)
  {
    if (Output.Refused())
      return false;
    if (tag.Name == Xml::CommentName)
    {
      // A comment loads as nothing, at any depth, but a document needs an element.
      if (depth == 0)
        Output.Refuse(FILE_NOT_SUPPORTED);
      // The loader skips it, so what follows it still stands right behind the child before it.
      AppendComment(Buffer, Xml::TextPiece(tag, 0));
    }
    // The depth counts from 0 here, and from 1 in the loader.
    else if (depth >= MAX_XML_DEPTH || !IsXmlName(tag.Name))
    {
      Output.Refuse(FILE_NOT_SUPPORTED);
      return false;
    }
    else
    {
      const bool setsPreserve = AppendNameAndAttributes(tag);
      if (Output.Refused())
        return false;
      const bool preserves = Preserving(depth) || setsPreserve;
      // An indented root is spread over lines even when it has no children, unless that would add to its text.
      if (!tag.Children.empty() || (FirstLevel + depth == 0 && Indented && !preserves))
      {
        if (preserves && !Preserving(depth))
          PreservingFrom = depth;
        // Its first text follows the start tag.
        ChildPreserved = false;
        Buffer += '>';
        return true;
      }
      AppendRestOfLeaf(tag, preserves);
      ChildPreserved = setsPreserve;
    }
    Output.WriteOut();
    return false;
  }

  void Piece(const xml_tag& tag, size_t index, size_t depth)
  {
    if (Output.Refused())
      return;
    const std::u16string_view text = Xml::TextPiece(tag, index);
    if (Preserving(depth))
      EscapePreservedXmlUtf16(Buffer, text);
    else
      PieceBesideChildren(tag, index, depth, text);
    if (index < tag.Children.size())
      Output.WriteOut();
  }

  void Close(const xml_tag& tag, size_t depth)
  {
    if (Output.Refused())
      return;
    if (!Preserving(depth) && !std::exchange(Glued, false))
      Indent(depth);
    // Only an element that started to keep white space can keep the run behind its end: its parent does not.
    ChildPreserved = PreservingFrom == depth;
    if (ChildPreserved)
      PreservingFrom = NotPreserving;
    AppendEndTag(tag);
    Output.WriteOut();
  }

  /// Writes the rest, unless the tree was refused.
  void Finish() { Output.Finish(WriterUnit.Here("WriteXmlNode")); }

private:
  static constexpr size_t NotPreserving = SIZE_MAX;

  /// Whether the content of the open element at that depth keeps its white space.
  bool Preserving(size_t depth) const { return PreservingFrom <= depth; }

  /// A blank between text and a child is written as a line break, which the loader folds into that blank again. It does
  /// so only behind text or behind the end of a child that keeps no white space: right after a start tag it drops the
  /// line break, and right after a child that keeps white space it keeps the line break as it stands.
  void PieceBesideChildren(const xml_tag& tag, size_t index, size_t depth, std::u16string_view text)
  {
    const bool childFollows = index < tag.Children.size();
    const bool behindPreserving = index > 0 && ChildPreserved;
    const bool breakFolds = index > 0 && !behindPreserving;
    const bool blankAfter = childFollows && text.ends_with(u' ') && (text.size() > 1 || breakFolds);
    text.remove_suffix(blankAfter);
    const bool blankBefore = breakFolds && text.size() > 1 && text.starts_with(u' ');
    text.remove_prefix(blankBefore);
    // Nothing that the loader would take for text may stand between this text and what follows it.
    Glued = behindPreserving && text.empty();
    const bool loneBlank = childFollows && !blankAfter && text.ends_with(u' ');

    if (!text.empty())
    {
      if ((Indented && !behindPreserving) || blankBefore)
      {
        Buffer += LineBreak;
        Indent(depth + 1);
      }
      EscapeXmlUtf16(Buffer, text, false);
    }
    if (Glued || loneBlank)
      return;
    if (Indented || blankAfter)
      Buffer += LineBreak;
    if (childFollows)
      Indent(depth + 1);
  }

  /// Returns whether the loader keeps the white space in the element's content as it stands, and the run right behind
  /// its end. Refuses a name that the loader does not read.
  bool AppendNameAndAttributes(const xml_tag& tag)
  {
    bool preserves = false;
    Buffer += '<';
    Buffer += tag.Name;
    for (const auto& [name, value] : tag.Attributes)
    {
      if (!IsXmlName(name))
        Output.Refuse(FILE_NOT_SUPPORTED);
      Buffer += ' ';
      Buffer += name;
      Buffer += "=\"";
      EscapeXmlUtf16(Buffer, value, true);
      Buffer += '"';
      preserves = preserves || (name == PreserveName && value == u"preserve");
    }
    return preserves;
  }

  void AppendRestOfLeaf(const xml_tag& tag, bool preserves)
  {
    const std::u16string_view text = Xml::TextPiece(tag, 0);
    if (text.empty())
    {
      Buffer += Indented ? " />" : "/>";
      return;
    }
    Buffer += '>';
    if (preserves)
      EscapePreservedXmlUtf16(Buffer, text);
    else
      EscapeXmlUtf16(Buffer, text, false);
    AppendEndTag(tag);
  }

  void AppendEndTag(const xml_tag& tag)
  {
    Buffer += "</";
    Buffer += tag.Name;
    Buffer += '>';
  }

  void Indent(size_t depth)
  {
    if (Indented)
      Buffer.append(FirstLevel + depth, '\t');
  }

  Xml::HeldOutput Output;
  std::string& Buffer;
  const bool Indented;
  const size_t FirstLevel;
  /// The depth of the outermost open element whose content keeps its white space.
  size_t PreservingFrom = NotPreserving;
  /// Whether the end tag must follow the last child at once.
  bool Glued = false;
  /// Whether the child that was written last keeps the white space behind its end.
  bool ChildPreserved = false;
};

void WriteTextXml(const xml_tag& root, o_file& file, uint32_t flags)
{
  TextWriter writer(file, flags & XML_SAVE_INDENT ? 0 : XML_UNFORMATTED, root);
  if (flags & XML_SAVE_BYTE_ORDER_MARK)
    writer.Append(Xml::ByteOrderMark);
  if (!(flags & XML_SAVE_NO_DECLARATION))
    writer.Append(Declaration);
  Xml::Walk(root, writer);
  writer.Append(LineBreak);
  writer.Finish();
}

} // namespace

void WriteXmlNode(const xml_tag& element, o_file& file, uint32_t level)
{
  TextWriter writer(file, level, element);
  Xml::Walk(element, writer);
  writer.Finish();
}

void SaveXmlDocument(const XmlDocument& document, o_file& file, uint32_t flags)
{
  if (!document)
    return;
  if (flags & XML_SAVE_BINARY)
    WriteBinaryXml(document, file);
  else
    WriteTextXml(*document, file, flags);
  file.Flush();
}
