// Splits text XML into tokens, decodes its character data and folds its white space.
#pragma once

#include "input.h"

#include <common/types.h>

namespace Xml
{

inline constexpr ByteSet WhiteSpace = ByteSet().With("\t\n\r ");

enum class Token
{
  None, ///< Something was skipped. It never leaves the lexer.
  EndOfInput,
  LexError,
  StartTagName,
  TagEnd,
  EmptyTagEnd,
  EndTagName,
  AttributeName,
  AttributeValueStart,
  TextPiece,
  BinaryMagic,
};

class XmlLexer
{
public:
  /// Reads the first token. If that is BinaryMagic, the file stands right behind it.
  explicit XmlLexer(i_file& file);

  Token Current() const { return Kind; }
  Token Next();

  /// The name in the current token, valid until Next.
  std::string_view Name() const { return Source.Token().substr(NameOffset); }

  /// Goes on to the first token that is no TextPiece. Returns the pieces on the way joined, valid until Next.
  std::u16string_view TakeText();

  /// Whether white space between tags is kept as it is.
  void SetPreserve(bool preserve) { Preserve = preserve; }

  /// Where the current token starts, or the byte that spoilt it.
  Position Where() const { return Source.TokenPosition(); }

private:
  enum class State
  {
    Detect,
    Content,
    CData,
    InTag,
    DoubleQuoted,
    SingleQuoted,
    Comment,
    ProcessingInstruction,
    Doctype,
  };

  /// What becomes of white space that was skipped.
  enum class Blank
  {
    None,
    Pending,    ///< It gives one blank, if anything but the end of the element or value follows.
    Suppressed, ///< It gives nothing, since nothing stands before it.
  };

  // The states, in lexer.cpp.
  Token Scan();
  Token ScanFormat();
  Token ScanContent();
  Token ScanMarkup();
  Token ScanTag();
  Token ScanValueStart();
  Token ScanQuoted(char quote, const ByteSet& plain);
  Token ScanCData();
  Token ScanIgnored(const ByteSet& plain, std::string_view end);
  Token ScanName(Token kind, size_t offset);
  Token EndOrError();
  Token Enter(State state, Blank blank, Token token = Token::None);

  // Character data, in character_data.cpp.
  Token ScanCharacterData(const ByteSet& plain);
  Token ScanReference();
  Token ScanNumberedCharacter(const ByteSet& digits, int radix);
  Token DecodeToken();
  Token DeliverCodePoint(uint32_t point);
  Token DeliverPendingBlank();
  /// Room for a piece of up to `units` units, behind the blank that is pending.
  char16_t* BeginPiece(size_t units);
  Token EndPiece(const char16_t* end);

  State Mode = State::Detect;
  Blank Blanks = Blank::Suppressed;
  bool Preserve = false;
  Input Source;
  Token Kind = Token::None;
  size_t NameOffset = 0;
  /// The pieces that nobody has taken yet are its first TextLength units; the rest is room.
  String Text;
  size_t TextLength = 0;
};

} // namespace Xml
