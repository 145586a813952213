// The lexer's handling of text: runs of UTF-8, references, and the blanks between them.
#include "lexer.h"

#include "characters.h"

#include <bit>
#include <charconv>
#include <optional>

namespace Xml
{
namespace
{

constexpr ByteSet DecimalDigits = ByteSet().WithRange('0', '9');
constexpr ByteSet HexDigits = DecimalDigits.WithRange('A', 'F').WithRange('a', 'f');

constexpr struct
{
  std::string_view Reference;
  char Character;
} Entities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};

/// Takes a well-formed sequence of two to four bytes off the text, if it begins with one.
std::optional<uint32_t> TakeSequence(std::string_view& text)
{
  // The lowest code point that needs each length, indexed by that length. It exposes overlong
  // forms: C0 80 decodes to 0, which is below 0x80.
  constexpr uint32_t lowestOfLength[] = {0, 0, 0x80, 0x800, 0x10000};
  const auto lead = static_cast<uint8_t>(text[0]);
  // The leading ones of the first byte give the length: 3 for E2. ASCII gives 0 and a stray
  // continuation byte 1, and both are refused.
  const size_t length = std::countl_one(lead);
  if (length < 2 || length >= std::size(lowestOfLength) || length > text.size())
    return std::nullopt;

  uint32_t point = lead & (0x7F >> length);
  for (const char byte : text.substr(1, length - 1))
  {
    if ((byte & 0xC0) != 0x80)
      return std::nullopt;
    // E2 82 AC starts with 2, becomes 0x82 and then 0x20AC.
    point = point << 6 | (byte & 0x3F);
  }
  if (point < lowestOfLength[length] || !IsCharacter(point))
    return std::nullopt;
  // Nothing is taken off before this point, so a refused sequence leaves the text as it was.
  text.remove_prefix(length);
  return point;
}

} // namespace

Token XmlLexer::ScanCharacterData(const ByteSet& plain)
{
  const char next = Source.Peek();
  if (plain.Has(next))
  {
    Source.TakeAll(plain);
    return DecodeToken();
  }
  if (WhiteSpace.Has(next))
  {
    Source.TakeAll(WhiteSpace);
    // A run of blanks is only noted here, and BeginPiece writes it as one space once more text
    // follows. A state other than None is left alone.
    if (Blanks == Blank::None)
      Blanks = Blank::Pending;
    return Token::None;
  }
  return next == '&' ? ScanReference() : EndOrError();
}

Token XmlLexer::ScanReference()
{
  // The longer prefix must be tried first, since "&#" would match a hexadecimal reference as well.
  if (Source.Take("&#x"))
    return ScanNumberedCharacter(HexDigits, 16);
  if (Source.Take("&#"))
    return ScanNumberedCharacter(DecimalDigits, 10);
  for (const auto& entity : Entities)
  {
    if (Source.Take(entity.Reference))
      return DeliverCodePoint(entity.Character);
  }
  return Token::LexError;
}

Token XmlLexer::ScanNumberedCharacter(const ByteSet& digits, int radix)
{
  const size_t prefix = Source.Token().size();
  Source.TakeAll(digits);
  const std::string_view number = Source.Token().substr(prefix);
  uint32_t point = 0;
  // Fails when there are no digits, as in "&#;", and when the number does not fit into 32 bits.
  const auto parsed = std::from_chars(number.data(), number.data() + number.size(), point, radix);

  // Controls and lone surrogates pass, since this is how the writer keeps them.
  if (parsed.ec != std::errc() || point > MaxCodePoint || !Source.Take(";"))
    return Token::LexError;
  return DeliverCodePoint(point);
}

Token XmlLexer::DecodeToken()
{
  std::string_view rest = Source.Token();
  // One unit for each byte is enough, as even the four bytes that need a surrogate pair give only
  // two units.
  char16_t* out = BeginPiece(rest.size());
  while (!rest.empty())
  {
    if (const auto byte = static_cast<uint8_t>(rest[0]); byte < 0x80) [[likely]]
    {
      *out++ = byte;
      rest.remove_prefix(1);
    }
    else if (const auto point = TakeSequence(rest))
      out = PutCodePoint(out, *point);
    else
    {
      Source.ShortenTokenTo(rest.size());
      return Token::LexError;
    }
  }
  return EndPiece(out);
}

Token XmlLexer::DeliverCodePoint(uint32_t point)
{
  return EndPiece(PutCodePoint(BeginPiece(2), point));
}

Token XmlLexer::DeliverPendingBlank()
{
  // An empty piece still makes BeginPiece write the space that is pending.
  return EndPiece(BeginPiece(0));
}

char16_t* XmlLexer::BeginPiece(size_t units)
{
  // The extra unit is for a pending space. Resizing may move the buffer, so a pointer from an
  // earlier call must not be used after this.
  if (const size_t needed = TextLength + 1 + units; needed > Text.size())
    Text.resize(std::max(needed, 2 * Text.size()));
  char16_t* out = Text.data() + TextLength;
  if (Blanks == Blank::Pending)
    *out++ = u' ';
  return out;
}

Token XmlLexer::EndPiece(const char16_t* end)
{
  // The text grows only here. When DecodeToken fails midway, the units that it has written stay
  // outside TextLength.
  TextLength = end - Text.data();
  Blanks = Blank::None;
  return Token::TextPiece;
}

} // namespace Xml
