#include <common/text.h>

#include <algorithm>
#include <climits>

#include <unicode/unistr.h>

namespace Common
{
namespace
{

constexpr char16_t Replacement = 0xFFFD;

/// Converts a piece at a time through the stack, so that `out` takes no more memory than it needs. `convert` takes one
/// character that is not ASCII off the input and writes at most `MaxGrowth` units for each unit taken.
template <size_t MaxGrowth, typename In, typename Out, typename Convert>
void Transcode(const In* in, size_t count, std::basic_string<Out>& out, Convert convert)
{
  using Traits = std::char_traits<In>;
  constexpr size_t piece = 512;
  constexpr size_t longestCharacter = 4;

  if (count == UP_TO_NUL)
    count = in ? Traits::length(in) : 0;
  out.clear();
  for (const In* end = in + count; in != end;)
  {
    Out buffer[(piece + longestCharacter) * MaxGrowth];
    Out* next = buffer;
    for (const In* stop = in + std::min<size_t>(piece, end - in); in < stop;)
    {
      const auto unit = static_cast<std::make_unsigned_t<In>>(*in);
      if (unit - 1U < 0x7F) [[likely]]
        *next++ = static_cast<Out>(*in++);
      else if (unit != 0)
        convert(in, end, next);
      else
        stop = end = in;
    }
    out.append(buffer, next - buffer);
  }
}

char Continuation(uint32_t bits)
{
  return static_cast<char>(0x80 | (bits & 0x3F));
}

void EncodeCharacter(const char16_t*& in, const char16_t* end, char*& out)
{
  uint32_t point = *in++;
  if (point < 0x800)
    *out++ = static_cast<char>(0xC0 | point >> 6);
  else
  {
    if ((point & 0xFC00) == 0xD800 && in != end && (*in & 0xFC00) == 0xDC00)
    {
      point = 0x10000 + ((point & 0x3FF) << 10 | (*in++ & 0x3FF));
      *out++ = static_cast<char>(0xF0 | point >> 18);
      *out++ = Continuation(point >> 12);
    }
    else
      *out++ = static_cast<char>(0xE0 | point >> 12);
    *out++ = Continuation(point >> 6);
  }
  *out++ = Continuation(point);
}

/// Takes a whole sequence of `Length` bytes off the input, if that is what it begins with.
template <int Length>
bool TakeSequence(const char*& in, const char* end, uint32_t& point)
{
  const auto lead = static_cast<uint8_t>(*in);
  if (lead >> (7 - Length) != (2 << Length) - 2 || end - in < Length)
    return false;
  point = lead & (0x7F >> Length);
  for (int i = 1; i < Length; ++i)
  {
    if ((in[i] & 0xC0) != 0x80)
      return false;
    point = point << 6 | (in[i] & 0x3F);
  }
  in += Length;
  return true;
}

/// Returns whether the character was clean.
bool DecodeCharacter(const char*& in, const char* end, char16_t*& out)
{
  uint32_t point = 0;
  uint32_t shortest = 0;
  if (TakeSequence<2>(in, end, point))
    shortest = 0x80;
  else if (TakeSequence<3>(in, end, point))
    shortest = 0x800;
  else if (TakeSequence<4>(in, end, point))
    shortest = 0x10000;
  else
  {
    ++in;
    *out++ = Replacement;
    return false;
  }

  if (point > 0x10FFFF)
  {
    *out++ = Replacement;
    return false;
  }
  if (point >= 0x10000)
  {
    *out++ = static_cast<char16_t>(0xD800 | ((point >> 10) - 0x40));
    *out++ = static_cast<char16_t>(0xDC00 | (point & 0x3FF));
  }
  else
    *out++ = static_cast<char16_t>(point);
  // A surrogate is kept, as UTF-16 can hold it, but it is no character, so its encoding is not clean UTF-8.
  return point >= shortest && (point & 0xFFFFF800) != 0xD800;
}

} // namespace

bool Utf16ToUtf8(std::string& out, const char16_t* units, size_t count)
{
  Transcode<3>(units, count, out, [](auto& in, auto end, auto& next) { EncodeCharacter(in, end, next); });
  return true;
}

bool Utf8ToUtf16(String& out, const char* bytes, size_t count)
{
  bool clean = true;
  Transcode<1>(bytes, count, out, [&](auto& in, auto end, auto& next) { clean &= DecodeCharacter(in, end, next); });
  return clean;
}

std::string ToUtf8(std::u16string_view text)
{
  std::string out;
  Utf16ToUtf8(out, text.data(), text.size());
  return out;
}

String ToUtf16(std::string_view text)
{
  String out;
  Utf8ToUtf16(out, text.data(), text.size());
  return out;
}

String WidenNarrowText(std::string_view text)
{
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  return String(bytes, bytes + text.size());
}

std::string NarrowText(std::u16string_view text)
{
  return {text.begin(), text.end()};
}

bool ToUpperInPlace(String& text)
{
  if (text.size() > INT32_MAX)
    return false;
  icu::UnicodeString upper(text.data(), static_cast<int32_t>(text.size()));
  if (upper.toUpper().isBogus())
    return false;
  text.assign(upper.getBuffer(), upper.length());
  return true;
}

} // namespace Common
