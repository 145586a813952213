/*
 * Splits URI texts into their parts, and makes file URIs from plain paths. CreateUri gets the
 * parts from Parse, CreateFileUri fills them in itself, and both give them to a UriImpl that
 * answers from them. The full text is kept beside the parts and is not rebuilt from them, so a
 * change to one has to be made to the other as well.
 */
#include <network/ssl/uri.h>

#include <network/ssl/errors.h>

#include <common/error.h>
#include <common/text.h>

#include <algorithm>

namespace Network
{
namespace
{

constexpr Common::SourceUnit Unit{"core/network/ssl/uri"};

constexpr char16_t FileScheme[] = u"file";
constexpr size_t DriveColon = 1;

/// The units that a path escapes, each after its escape: the path of a text ends at the first '?' or '#', and '%' would
/// be taken for the start of an escape.
constexpr std::pair<char16_t, std::u16string_view> Escapes[] = {{u'%', u"%25"}, {u'?', u"%3F"}, {u'#', u"%23"}};
constexpr size_t EscapeSize = 3;

// Works in a single pass, so the '%' of an escape just added is not escaped again: "a%b?" becomes
// "a%25b%3F".
String EscapePath(std::u16string_view path)
{
  String escaped;
  for (const char16_t unit : path)
  {
    const auto* escape = std::find_if(std::begin(Escapes), std::end(Escapes), [&](auto& e) { return e.first == unit; });
    escaped += escape == std::end(Escapes) ? std::u16string_view(&unit, 1) : escape->second;
  }
  return escaped;
}

/// Decodes the escapes of EscapePath alone, in either case: other texts that hold a '%' keep meaning what they
/// always meant.
String UnescapePath(std::u16string_view path)
{
  String plain;
  while (!path.empty())
  {
    // Near the end this is shorter than an escape and matches none, so a trailing "%2" is copied
    // unit by unit.
    const std::u16string_view head = path.substr(0, EscapeSize);
    const auto* escape = std::find_if(std::begin(Escapes), std::end(Escapes), [&](auto& e) {
      return std::equal(head.begin(), head.end(), e.second.begin(), e.second.end(), [](char16_t given, char16_t upper) {
        return given == upper || (upper >= u'A' && upper <= u'Z' && given == upper - u'A' + u'a');
      });
    });
    plain += escape == std::end(Escapes) ? path[0] : escape->first;
    // Skips the whole escape, so its result is not decoded a second time: "%253F" gives "%3F", not
    // "?".
    path.remove_prefix(escape == std::end(Escapes) ? 1 : EscapeSize);
  }
  return plain;
}

struct UriParts
{
  String Scheme = {};
  String Authority = {};
  String Path = {};
  String Query = {};
  String Fragment = {};
  String Text = {};
};

UriParts Parse(const String& text)
{
  const size_t colon = text.find(u':');
  // A colon at index 1 is taken for a drive letter, so "C:/dir" is a path and a scheme cannot be
  // one letter long. Such plain paths are stored as given, without decoding any escapes.
  if (colon == String::npos || colon == DriveColon)
    return {.Scheme = FileScheme, .Path = text, .Text = text};

  std::u16string_view rest = text;
  UriParts parts{.Scheme = String(Common::SplitAtChar(rest, u':')), .Text = text};
  if (!rest.starts_with(u"//"))
    throw Common::Error(URI_INVALID, text.c_str(), Unit.Here("UriImpl"));
  rest.remove_prefix(2);

  parts.Authority = Common::SplitAtChar(rest, u'/');
  const bool hasQuery = rest.find(u'?') != rest.npos;
  parts.Path = UnescapePath(Common::SplitAtChar(rest, hasQuery ? u'?' : u'#'));
  if (hasQuery)
    parts.Query = Common::SplitAtChar(rest, u'#');
  parts.Fragment = rest;
  return parts;
}

class UriImpl final : public Uri
{
public:
  explicit UriImpl(UriParts parts) : Parts(std::move(parts)) {}

  const String& Scheme() const override { return Parts.Scheme; }
  const String& Authority() const override { return Parts.Authority; }
  const String& Path() const override { return Parts.Path; }
  const String& Query() const override { return Parts.Query; }
  const String& Fragment() const override { return Parts.Fragment; }
  String ToString() const override { return Parts.Text; }

  void RemoveFragment() override
  {
    // A plain path such as "a#b" has no fragment and keeps its '#'. Where the text has no '#' at
    // all, the erase below would throw for a position past the end.
    if (Parts.Fragment.empty())
      return;
    Parts.Fragment.clear();
    Parts.Text.erase(Parts.Text.find(u'#'));
  }

  std::unique_ptr<Uri> Clone() const override { return std::make_unique<UriImpl>(Parts); }

private:
  UriParts Parts;
};

} // namespace

std::unique_ptr<Uri> CreateUri(const char16_t* text)
{
  return std::make_unique<UriImpl>(Parse(text));
}

// The path stays plain in its part and is escaped only in the text. The third slash ends an empty
// authority, so parsing the text gives the same path back.
std::unique_ptr<Uri> CreateFileUri(const String& path)
{
  return std::make_unique<UriImpl>(
    UriParts{.Scheme = FileScheme, .Path = path, .Text = u"file:///" + EscapePath(path)});
}

} // namespace Network
