#include "value_text.h"

#include "unit.h"

#include <common/base64.h>
#include <common/number_text.h>
#include <common/text.h>
#include <xml/tag.h>

#include <cctype>
#include <sstream>

namespace Common::Registry
{
namespace
{

using Text = std::u16string_view;
using Parsed = std::optional<RegistryValueData>;

constexpr char16_t Quote = u'"';
constexpr char16_t LineFeed = u'\n';
constexpr size_t TypeDigits = 8;
constexpr char16_t TypeEnd = u';';

struct TextForm
{
  String operator()(const String& text) const { return text; }
  String operator()(uint64_t number) const { return WidenNarrowText(std::to_string(number)); }
  String operator()(const Bytes& bytes) const { return Base64EncodeToString(bytes); }

  String operator()(const std::vector<String>& lines) const
  {
    String text;
    for (const String& line : lines)
      (text += line) += LineFeed;
    if (!text.empty())
      text.pop_back();
    return text;
  }

  String operator()(const TypedBytes& bytes) const
  {
    String type(TypeDigits, 0);
    FormatHex32(type.data(), bytes.Type, 0);
    return type + TypeEnd + Base64EncodeToString(bytes.Data);
  }
};

Parsed ParseString(Text text)
{
  return String(text);
}

Parsed ParseLines(Text text)
{
  std::vector<String> lines;
  do
    lines.emplace_back(SplitAtChar(text, LineFeed));
  while (!text.empty());
  return lines;
}

template <typename Number>
Parsed ParseDecimal(Text text)
{
  std::istringstream stream(NarrowText(text));
  stream.imbue(std::locale::classic());
  // The extraction of an unsigned number would take a sign, and negate by it: "-1" would be the largest number.
  stream >> std::ws;
  if (!std::isdigit(stream.peek()))
    return std::nullopt;
  Number number = 0;
  stream >> number;
  return stream.rdstate() == std::ios::eofbit ? Parsed(number) : std::nullopt;
}

Parsed ParseBytes(Text text)
{
  auto bytes = TryBase64Decode(text);
  return bytes ? Parsed(std::move(*bytes)) : std::nullopt;
}

Parsed ParseTypedBytes(Text text)
{
  uint64_t type = 0;
  if (text.find(TypeEnd) != TypeDigits || !ParseNumberW(type, text.substr(0, TypeDigits), 16))
    return std::nullopt;
  auto bytes = TryBase64Decode(text.substr(TypeDigits + 1));
  return bytes ? Parsed(TypedBytes{static_cast<uint32_t>(type), std::move(*bytes)}) : std::nullopt;
}

struct ValueType
{
  Text Name;
  Parsed (*Parse)(Text);
};

/// In the order of RegistryValueData's alternatives.
constexpr ValueType ValueTypes[] = {
  {u"TString", ParseString},           {u"TMultiString", ParseLines}, {u"Tdword", ParseDecimal<uint32_t>},
  {u"Tqword", ParseDecimal<uint64_t>}, {u"TBinaryValue", ParseBytes}, {u"TTypedBinaryValue", ParseTypedBytes},
};

Text Unquote(Text stored)
{
  const size_t first = stored.find(Quote);
  const size_t last = stored.rfind(Quote);
  return first == last ? stored : stored.substr(first + 1, last - first - 1);
}

} // namespace

std::u16string_view GetTypeName(const RegistryValueData& data)
{
  return ValueTypes[data.which()].Name;
}

String Serialize(const RegistryValueData& data)
{
  return Quote + boost::apply_visitor(TextForm(), data) + Quote;
}

Error Deserialize(std::u16string_view type, std::u16string_view stored, RegistryValueData& data)
{
  const ValueType* found = std::ranges::find(ValueTypes, type, &ValueType::Name);
  if (found == std::end(ValueTypes))
    return Error(REG_BAD_VALUE_DATA, Unit.At(1042));
  Parsed parsed = found->Parse(Unquote(stored));
  if (!parsed)
    return Error(REG_BAD_VALUE, Unit.At(1043));
  data = std::move(*parsed);
  return {};
}

} // namespace Common::Registry
