#include <xml/document.h>

#include "lexer.h"

#include <xml/binary.h>

namespace
{

using Xml::Token;
using Xml::XmlLexer;

bool ParseXmlElement(xml_tag& element, XmlLexer& lexer, bool preserve, uint32_t depth);

bool ParseAttributes(xml_tag& element, XmlLexer& lexer, bool& preserve)
{
  while (lexer.Current() == Token::AttributeName)
  {
    const auto [attribute, isNew] = element.Attributes.try_emplace(std::string(lexer.Name()));
    if (!isNew || lexer.Next() != Token::AttributeValueStart)
      return false;
    lexer.Next();
    const std::u16string_view value = lexer.TakeText();
    attribute->second = value;
    if (value == u"preserve" && attribute->first == "xml:space")
      preserve = true;
  }
  return true;
}

/// Reads from the end of the start tag to the name of the end tag.
bool ParseContent(xml_tag& element, XmlLexer& lexer, bool preserve, uint32_t depth)
{
  for (;;)
  {
    // In this order, so white space right behind a preserving child is still kept.
    lexer.Next();
    lexer.SetPreserve(preserve);

    element.Text.back() = lexer.TakeText();
    if (lexer.Current() != Token::StartTagName)
      return lexer.Current() == Token::EndTagName;
    if (depth == MAX_XML_DEPTH || !ParseXmlElement(AppendChildTag(element, lexer.Name()), lexer, preserve, depth + 1))
      return false;
  }
}

/// Reads from the element's name to its last ">", which stays the current token.
bool ParseXmlElement(xml_tag& element, XmlLexer& lexer, bool preserve, uint32_t depth)
{
  lexer.Next();
  if (!ParseAttributes(element, lexer, preserve))
    return false;
  lexer.SetPreserve(preserve);
  if (lexer.Current() == Token::EmptyTagEnd)
    return true;
  return lexer.Current() == Token::TagEnd && ParseContent(element, lexer, preserve, depth) &&
         lexer.Name() == element.Name && lexer.Next() == Token::TagEnd;
}

bool ParseDocument(XmlDocument& document, XmlLexer& lexer, i_file& file)
{
  if (lexer.Current() == Token::BinaryMagic)
  {
    binary_reader builder(document);
    return ReadBinaryXml(builder, file);
  }
  if (lexer.Current() != Token::StartTagName)
    return false;

  document = std::make_unique<xml_tag>(lexer.Name());
  if (!ParseXmlElement(*document, lexer, false, 1))
    return false;
  // The line break that ends the file is no text, even behind a preserving root.
  lexer.SetPreserve(false);
  return lexer.Next() == Token::EndOfInput && !file.Bad();
}

} // namespace

bool LoadXmlDocument(XmlDocument& document, i_file& file, uint32_t& line, uint32_t& column)
{
  document.reset();
  XmlLexer lexer(file);
  const bool loaded = ParseDocument(document, lexer, file);
  const Xml::Position position = lexer.Where();
  line = position.Line;
  column = position.Column + 1;
  return loaded;
}
