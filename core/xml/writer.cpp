#include <xml/document.h>

#include "characters.h"
#include "walk.h"

#include <common/source_unit.h>
#include <file/errors.h>
#include <xml/binary.h>
#include <xml/escape.h>

namespace
{

constexpr Common::SourceUnit WriterUnit{"core/xml/writer"};

constexpr std::string_view LineBreak = "\r\n";
constexpr std::string_view Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";
constexpr std::string_view CommentName = "!--";

void WriteText(o_file& file, std::string_view text)
{
  Write(file, text.data(), text.size());
}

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
  TextWriter(o_file& file, uint32_t level) : File(file), Indented(level != XML_UNFORMATTED), FirstLevel(level) {}

  bool Open(const xml_tag& tag, size_t depth)
  {
    // What would not load is not written. A comment loads as nothing, at any depth; the depth counts from 0 here.
    if (tag.Name != CommentName && depth >= MAX_XML_DEPTH)
    {
      Refuse();
      return false;
    }
    if (tag.Name == CommentName)
      AppendComment(Buffer, Xml::TextPiece(tag, 0));
    else
    {
      AppendNameAndAttributes(tag);
      // An indented root is spread over lines even when it has no children.
      if (!tag.Children.empty() || FirstLevel + depth == 0)
      {
        Buffer += '>';
        return true;
      }
      AppendRestOfLeaf(tag);
    }
    WriteOut();
    return false;
  }

  /// A blank between text and a child is written as a line break, which the loader folds into that blank again.
  void Piece(const xml_tag& tag, size_t index, size_t depth)
  {
    std::u16string_view text = Xml::TextPiece(tag, index);
    const bool childFollows = index < tag.Children.size();
    const bool blankAfter = childFollows && text.ends_with(u' ');
    text.remove_suffix(blankAfter);
    const bool blankBefore = index > 0 && text.size() > 1 && text.starts_with(u' ');
    text.remove_prefix(blankBefore);

    if (!text.empty())
    {
      if (Indented || blankBefore)
      {
        Buffer += LineBreak;
        Indent(depth + 1);
      }
      EscapeXmlUtf16(Buffer, text, false);
    }
    if (Indented || blankAfter)
      Buffer += LineBreak;
    if (childFollows)
    {
      Indent(depth + 1);
      WriteOut();
    }
  }

  void Close(const xml_tag& tag, size_t depth)
  {
    Indent(depth);
    AppendEndTag(tag);
    WriteOut();
  }

private:
  void Refuse()
  {
    const Common::ErrorLocation location = WriterUnit.Here("WriteXmlNode");
    if (!File.Bad())
      File.SetError(
        Common::Error(FILE_WRITE_FAILED, location).AttachReason(Common::Error(FILE_NOT_SUPPORTED, location)));
  }

  void AppendNameAndAttributes(const xml_tag& tag)
  {
    Buffer += '<';
    Buffer += tag.Name;
    for (const auto& [name, value] : tag.Attributes)
    {
      Buffer += ' ';
      Buffer += name;
      Buffer += "=\"";
      EscapeXmlUtf16(Buffer, value, true);
      Buffer += '"';
    }
  }

  void AppendRestOfLeaf(const xml_tag& tag)
  {
    const std::u16string_view text = Xml::TextPiece(tag, 0);
    if (text.empty())
    {
      Buffer += Indented ? " />" : "/>";
      return;
    }
    Buffer += '>';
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

  void WriteOut()
  {
    WriteText(File, Buffer);
    Buffer.clear();
  }

  o_file& File;
  const bool Indented;
  const size_t FirstLevel;
  std::string Buffer;
};

void WriteTextXml(const xml_tag& root, o_file& file, uint32_t flags)
{
  if (flags & XML_SAVE_BYTE_ORDER_MARK)
    WriteText(file, Xml::ByteOrderMark);
  if (!(flags & XML_SAVE_NO_DECLARATION))
    WriteText(file, Declaration);
  WriteXmlNode(root, file, flags & XML_SAVE_INDENT ? 0 : XML_UNFORMATTED);
  WriteText(file, LineBreak);
}

} // namespace

void WriteXmlNode(const xml_tag& element, o_file& file, uint32_t level)
{
  TextWriter writer(file, level);
  Xml::Walk(element, writer);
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
