// The one way to read and write the little-endian bytes of files and peers.
//
//   Common::ByteReader reader(frame);
//   const auto type = reader.Read<uint16_t>();
//   const auto body = reader.ReadBytes(reader.Read<uint32_t>());
//   if (reader.Failed())
//     ...
#pragma once

#include <common/types.h>

#include <algorithm>
#include <array>
#include <concepts>
#include <string_view>
#include <type_traits>
#include <utility>

namespace Common
{

inline ByteView AsBytes(const void* data, size_t size)
{
  return {static_cast<const uint8_t*>(data), size};
}

inline ByteView AsBytes(std::string_view text)
{
  return AsBytes(text.data(), text.size());
}

inline std::string_view AsText(ByteView bytes)
{
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

/// An integer, or an enumeration with its underlying width.
template <typename T>
concept WireNumber = std::integral<T> || std::is_enum_v<T>;

/// Reads from bytes that it does not own, and never beyond them. A read that does not fit gives 0 or nothing and
/// fails the reader for good, so one look at Failed() after several reads is enough.
class ByteReader
{
public:
  explicit ByteReader(ByteView bytes) : Unread(bytes) {}

  bool Failed() const { return Overrun; }
  size_t Remaining() const { return Unread.size(); }

  template <WireNumber T>
  T Read()
  {
    uint64_t value = 0;
    const ByteView bytes = ReadBytes(sizeof(T));
    for (size_t i = 0; i < bytes.size(); ++i)
      value |= uint64_t{bytes[i]} << 8 * i;
    return static_cast<T>(value);
  }

  ByteView ReadBytes(uint64_t size)
  {
    if (size > Unread.size())
    {
      Overrun = true;
      return Unread = {};
    }
    return std::exchange(Unread, Unread.subspan(size)).first(size);
  }

  ByteView ReadRest() { return ReadBytes(Remaining()); }

  /// Reads a narrow text and the NUL that must end it. The result leaves the NUL out.
  std::string_view ReadText()
  {
    const size_t length = std::find(Unread.begin(), Unread.end(), 0) - Unread.begin();
    return AsText(ReadBytes(length + 1)).substr(0, length);
  }

  String ReadUtf16(uint32_t units)
  {
    ByteReader reader(ReadBytes(uint64_t{units} * sizeof(char16_t)));
    String text(reader.Remaining() / sizeof(char16_t), 0);
    for (char16_t& unit : text)
      unit = reader.Read<char16_t>();
    return text;
  }

private:
  ByteView Unread;
  bool Overrun = false;
};

/// The bytes of a few numbers, each in the width of its type. For fixed headers: it does not allocate.
template <WireNumber... T>
constexpr auto Pack(T... values)
{
  std::array<uint8_t, (sizeof(T) + ...)> bytes{};
  size_t next = 0;
  const auto put = [&](uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i)
      bytes[next++] = static_cast<uint8_t>(value >> 8 * i);
  };
  (put(static_cast<uint64_t>(values), sizeof(T)), ...);
  return bytes;
}

/// Collects a message of any length.
class ByteWriter
{
public:
  /// The width is always spelled out, as in Write<uint16_t>(type).
  template <WireNumber T>
  ByteWriter& Write(std::type_identity_t<T> value)
  {
    return WriteBytes(Pack(value));
  }

  ByteWriter& WriteBytes(ByteView bytes)
  {
    const size_t start = Written.size();
    Written.resize(start + bytes.size());
    std::copy(bytes.begin(), bytes.end(), Written.data() + start);
    return *this;
  }

  /// Writes a narrow text and a NUL.
  ByteWriter& WriteText(std::string_view text) { return WriteBytes(AsBytes(text)).Write<uint8_t>(0); }

  /// Writes the units alone, without length or NUL.
  ByteWriter& WriteUtf16(std::u16string_view text)
  {
    for (const char16_t unit : text)
      Write<char16_t>(unit);
    return *this;
  }

  size_t Size() const { return Written.size(); }
  ByteView View() const { return Written; }
  Bytes Take() { return std::exchange(Written, {}); }

private:
  Bytes Written;
};

} // namespace Common
