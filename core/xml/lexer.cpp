#include "lexer.h"

#include "characters.h"
#include "names.h"

#include <xml/binary.h>

#include <utility>

namespace Xml
{
namespace
{

constexpr ByteSet Printable = ByteSet().WithRange(' ', 0xFF);
constexpr ByteSet PlainContent = Printable.Without(" &<");
constexpr ByteSet PlainDoubleQuoted = PlainContent.Without("\"");
constexpr ByteSet PlainSingleQuoted = PlainContent.Without("'");
constexpr ByteSet PlainCData = Printable.Without("]");

constexpr ByteSet Ignorable = Printable.With("\t\n\r");
constexpr ByteSet PlainComment = Ignorable.Without("-");
constexpr ByteSet PlainInstruction = Ignorable.Without("?");
constexpr ByteSet PlainDoctype = Ignorable.Without("[>");

} // namespace

XmlLexer::XmlLexer(i_file& file) : Source(file, BINARY_XML_MAGIC.size())
{
  Next();
}

Token XmlLexer::Next()
{
  do
  {
    Source.StartToken();
    Kind = Scan();
  } while (Kind == Token::None);
  return Kind;
}

std::u16string_view XmlLexer::TakeText()
{
  while (Kind == Token::TextPiece)
    Next();
  return {Text.data(), std::exchange(TextLength, 0)};
}

inline Token XmlLexer::Scan()
{
  switch (Mode)
  {
  case State::Detect:
    return ScanFormat();
  case State::Content:
    return ScanContent();
  case State::CData:
    return ScanCData();
  case State::InTag:
    return ScanTag();
  case State::DoubleQuoted:
    return ScanQuoted('"', PlainDoubleQuoted);
  case State::SingleQuoted:
    return ScanQuoted('\'', PlainSingleQuoted);
  case State::Comment:
    return ScanIgnored(PlainComment, "-->");
  case State::ProcessingInstruction:
    return ScanIgnored(PlainInstruction, "?>");
  case State::Doctype:
    return ScanIgnored(PlainDoctype, ">");
  }
  return Token::LexError;
}

Token XmlLexer::ScanFormat()
{
  if (Source.Take(BINARY_XML_MAGIC))
    return Token::BinaryMagic;
  Source.Take(ByteOrderMark);
  return Enter(State::Content, Blanks);
}

Token XmlLexer::ScanContent()
{
  const char next = Source.Peek();
  if (next == '<')
    return ScanMarkup();
  if (!Preserve || !WhiteSpace.Has(next))
    return ScanCharacterData(PlainContent);
  Source.TakeAll(WhiteSpace);
  return DecodeToken();
}

Token XmlLexer::ScanMarkup()
{
  constexpr std::string_view cdata = "<![CDATA[";
  constexpr std::string_view doctype = "<!DOCTYPE";

  if (NameStart.Has(Source.Peek(1)))
    return Blanks == Blank::Pending ? DeliverPendingBlank()
                                    : Enter(State::InTag, Blank::Suppressed, ScanName(Token::StartTagName, 1));
  if (Source.Peek(1) == '/' && NameStart.Has(Source.Peek(2)))
    return Enter(State::InTag, Blank::None, ScanName(Token::EndTagName, 2));
  if (Blanks == Blank::Pending && Source.LooksAt(cdata))
    return DeliverPendingBlank();
  if (Source.Take(cdata))
    return Enter(State::CData, Blanks);
  if (Source.Take("<!--"))
    return Enter(State::Comment, Blanks);
  if (Source.Take("<?"))
    return Enter(State::ProcessingInstruction, Blanks);
  if (Source.Take(doctype) && WhiteSpace.Has(Source.Peek()))
    return Enter(State::Doctype, Blanks);
  return Token::LexError;
}

Token XmlLexer::ScanTag()
{
  Source.TakeAll(WhiteSpace);
  Source.StartToken();
  if (NameStart.Has(Source.Peek()))
    return ScanName(Token::AttributeName, 0);
  if (Source.Take("="))
    return ScanValueStart();
  if (Source.Take(">"))
    return Enter(State::Content, Blanks, Token::TagEnd);
  if (Source.Take("/>"))
    return Enter(State::Content, Blank::None, Token::EmptyTagEnd);
  return EndOrError();
}

Token XmlLexer::ScanValueStart()
{
  Source.TakeAll(WhiteSpace);
  if (Source.Take("\""))
    return Enter(State::DoubleQuoted, Blank::Suppressed, Token::AttributeValueStart);
  if (Source.Take("'"))
    return Enter(State::SingleQuoted, Blank::Suppressed, Token::AttributeValueStart);
  return Token::LexError;
}

Token XmlLexer::ScanQuoted(char quote, const ByteSet& plain)
{
  if (Source.Peek() != quote)
    return ScanCharacterData(plain);
  Source.Advance();
  return Enter(State::InTag, Blank::Suppressed);
}

Token XmlLexer::ScanCData()
{
  if (Source.Take("]]>"))
    return Enter(State::Content, Blank::None, Token::TextPiece);
  if (Source.Take("\r"))
    return Token::None;
  if (Source.Take("\t") || Source.Take("\n") || Source.Take("]"))
    return DecodeToken();
  Source.TakeAll(PlainCData);
  return Source.Token().empty() ? EndOrError() : DecodeToken();
}

Token XmlLexer::ScanIgnored(const ByteSet& plain, std::string_view end)
{
  Source.TakeAll(plain);
  Source.StartToken();
  if (Source.Take(end))
    return Enter(State::Content, Blanks);
  return Source.Take(end.substr(0, 1)) ? Token::None : EndOrError();
}

/// The name starts `offset` bytes into the token.
Token XmlLexer::ScanName(Token kind, size_t offset)
{
  NameOffset = offset;
  Source.Advance(offset);
  Source.TakeAll(NameRest);
  return kind;
}

Token XmlLexer::EndOrError()
{
  return Source.AtEnd() ? Token::EndOfInput : Token::LexError;
}

Token XmlLexer::Enter(State state, Blank blank, Token token)
{
  Mode = state;
  Blanks = blank;
  return token;
}

} // namespace Xml
