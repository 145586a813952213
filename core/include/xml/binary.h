// The binary form of XML, for callers who want its events instead of a tree. LoadXmlDocument and SaveXmlDocument are
// the usual way to it. See docs/formats.md.
#pragma once

#include <xml/document.h>

inline constexpr std::string_view BINARY_XML_MAGIC = "BXML";

/// Receives a document piece by piece. Every BeginTag gets its EndTag, also when reading fails in between.
class xml_reader_interface
{
public:
  virtual ~xml_reader_interface() = default;

  virtual void StartDocument() {}
  virtual void EndDocument() {}
  virtual void BeginTag(const std::string& /*name*/) {}
  virtual void EndTag() {}
  virtual void Attribute(const std::string& /*name*/, const String& /*value*/) {}
  /// Comes before each child and after the last one, even when it is empty, unless RawText comes in its place.
  virtual void Text(const String& /*text*/) {}
  virtual void RawText(const std::string& /*bytes*/) {}
};

/// Builds a tree in a document that outlives it. Drops raw texts, and keeps the first of two attributes of one name.
class binary_reader final : public xml_reader_interface
{
public:
  explicit binary_reader(XmlDocument& document) : Document(document) {}

  void StartDocument() override;
  void EndDocument() override;
  void BeginTag(const std::string& name) override;
  void EndTag() override;
  void Attribute(const std::string& name, const String& value) override;
  void Text(const String& text) override;

private:
  XmlDocument& Document;
  std::vector<xml_tag*> tagStack;
};

/// Reads version 1 or 2 from a file that stands just after the magic, and leaves it just after the document's end, or
/// after the byte where reading failed. A file that cannot seek is read no further; one that can is read in blocks, and
/// sent back to there. Returns false for
/// malformed input, and when the file has failed. The sink gets every event, however much a tree of them would take.
[[nodiscard]] bool ReadBinaryXml(xml_reader_interface& sink, i_file& file);

/// The same, building a tree within the budget of <xml/document.h>: beyond it, reading stops, and the file holds
/// FILE_MEMORY_LIMIT_EXCEEDED.
[[nodiscard]] bool ReadBinaryXml(binary_reader& builder, i_file& file);

/// Writes the magic and version 1 of a document that has a root. Returns false when the file has failed. Where a load
/// would refuse the tree, this writes nothing and fails with FILE_WRITE_FAILED, for a reason of
/// FILE_MEMORY_LIMIT_EXCEEDED when its names exceed the budget, or of FILE_NOT_SUPPORTED at an element with more than
/// 255 attributes or deeper than MAX_XML_DEPTH.
bool WriteBinaryXml(const XmlDocument& document, o_file& file);
