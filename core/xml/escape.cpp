#include <xml/escape.h>

#include "byte_set.h"
#include "characters.h"
#include "names.h"

#include <algorithm>

namespace
{

constexpr char16_t LastAscii = 0x7F;
constexpr Xml::ByteSet PlainInContent = Xml::ByteSet().WithRange('!', LastAscii).Without("<&");
constexpr Xml::ByteSet PlainInAttribute = PlainInContent.Without("\"");
constexpr Xml::ByteSet PlainWhenPreserved = PlainInContent.With("\t\n\r \"");

/// CDATA keeps a text of several lines readable, but has no way to escape anything, and the loader drops its CRs.
bool SuitsCData(std::u16string_view text)
{
  if (text.find(u'\n') == text.npos || text.find(u"]]>") != text.npos)
    return false;
  while (!text.empty())
  {
    const uint32_t point = Xml::TakeCodePoint(text);
    if (point < ' ' ? point != '\t' && point != '\n' : !Xml::IsCharacter(point))
      return false;
  }
  return true;
}

void AppendCData(std::string& buffer, std::u16string_view text)
{
  buffer += "<![CDATA[";
  while (!text.empty())
  {
    const uint32_t point = Xml::TakeCodePoint(text);
    if (point == '\n')
      buffer += '\r';
    AppendUtf8CodePoint(buffer, point);
  }
  buffer += "]]>";
}

/// How many units at the start of the text need no escaping. The loader folds blanks that stand at an end or side by
/// side, so a blank qualifies only between two other units, and never behind one that did.
size_t CountPlain(std::u16string_view text, const Xml::ByteSet& plain, bool blankAllowed)
{
  size_t count = 0;
  for (const char16_t unit : text)
  {
    if (unit <= LastAscii && plain.Has(static_cast<char>(unit)))
      blankAllowed = true;
    else if (unit == u' ' && blankAllowed && count + 1 < text.size())
      blankAllowed = false;
    else
      break;
    ++count;
  }
  return count;
}

void AppendAscii(std::string& buffer, std::u16string_view text)
{
  const size_t start = buffer.size();
  buffer.resize(start + text.size());
  std::copy(text.begin(), text.end(), buffer.data() + start);
}

void AppendSpecial(std::string& buffer, uint32_t point)
{
  if (point == '<')
    buffer += "&lt;";
  else if (point == '&')
    buffer += "&amp;";
  else if (point == '"')
    buffer += "&quot;";
  else if (point <= ' ' || !Xml::IsCharacter(point))
    buffer.append("&#").append(std::to_string(point)).append(";");
  else
    AppendUtf8CodePoint(buffer, point);
}

} // namespace

void EscapeXmlUtf16(std::string& buffer, std::u16string_view text, bool attribute)
{
  if (!attribute && SuitsCData(text))
    return AppendCData(buffer, text);

  for (bool atStart = true; !text.empty(); atStart = false)
  {
    if (const size_t count = CountPlain(text, attribute ? PlainInAttribute : PlainInContent, !atStart))
    {
      AppendAscii(buffer, text.substr(0, count));
      text.remove_prefix(count);
    }
    if (!text.empty())
      AppendSpecial(buffer, Xml::TakeCodePoint(text));
  }
}

void EscapePreservedXmlUtf16(std::string& buffer, std::u16string_view text)
{
  while (!text.empty())
  {
    const auto plain = std::find_if(text.begin(), text.end(), [](char16_t unit) {
      return unit > LastAscii || !PlainWhenPreserved.Has(static_cast<char>(unit));
    });
    // Rare enough to spare the content's fast path an inlined copy.
    for (const char16_t unit : text.substr(0, plain - text.begin()))
      buffer += static_cast<char>(unit);
    text.remove_prefix(plain - text.begin());
    if (!text.empty())
      AppendSpecial(buffer, Xml::TakeCodePoint(text));
  }
}

bool IsXmlName(std::string_view name)
{
  if (name.empty() || !Xml::NameStart.Has(name[0]))
    return false;
  // Without a branch for each byte, since the writers ask this of every name.
  bool rest = true;
  for (const char byte : name.substr(1))
    rest &= Xml::NameRest.Has(byte);
  return rest;
}

void AppendUtf8CodePoint(std::string& buffer, uint32_t point)
{
  constexpr uint8_t leadMarks[] = {0x00, 0xC0, 0xE0, 0xF0};
  int following = (point >= 0x80) + (point >= 0x800) + (point >= 0x10000);
  buffer += static_cast<char>(leadMarks[following] | point >> 6 * following);
  while (following-- > 0)
    buffer += static_cast<char>(0x80 | (point >> 6 * following & 0x3F));
}
