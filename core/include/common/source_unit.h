// Names the places where errors are raised and assertions fail.
//
//   constexpr Common::SourceUnit Unit{"core/file/memfile"};
//   ...
//   if (!Unit.Assert(data != nullptr, "data", 104))
//     return Common::Error(FILE_WRITE_FAILED, Unit.At(110));
//
// Sites travel in logs and to peers, so a published one has a fixed number that does not move when code is edited.
#pragma once

#include <common/safe_assert.h>

#include <cstdint>

namespace Common
{

/// Where an error was raised. The texts are not copied, so they must last as long as the process.
struct ErrorLocation
{
  uint64_t Site = 0; ///< A constant of the source unit plus the line.
  const char* File = nullptr;
  const char* Function = nullptr;
  uint32_t Line = 0;
};

/// A named piece of the source, which may be spread over several files.
class SourceUnit
{
public:
  consteval explicit SourceUnit(const char* path) : Path(path), FirstSite(HashPath(path)) {}

  /// The site with a fixed number, in the calling function unless another is named.
  constexpr ErrorLocation At(uint32_t line, const char* function = __builtin_FUNCTION()) const
  {
    return {FirstSite + line, Path, function, line};
  }

  /// The site of the calling line, in the calling function unless another is named.
  constexpr ErrorLocation Here(const char* function = __builtin_FUNCTION(), uint32_t line = __builtin_LINE()) const
  {
    return At(line, function);
  }

  /// A safe assertion: reports `expression` unless it `holds`. Returns `holds`, for the caller's fallback.
  bool Assert(bool holds, const char* expression, int line = __builtin_LINE()) const
  {
    if (!holds) [[unlikely]]
      AssertionFailed(expression, line);
    return holds;
  }

  /// Reports a safe assertion that is already known to have failed.
  void AssertionFailed(const char* expression, int line = __builtin_LINE()) const
  {
    SafeAssertFailed(expression, Path, line);
  }

private:
  /// FNV-1a, with the low bits left free for the line.
  static constexpr uint64_t HashPath(const char* path)
  {
    uint64_t hash = 0xCBF29CE484222325;
    for (; *path; ++path)
      hash = (hash ^ static_cast<unsigned char>(*path)) * 0x100000001B3;
    return hash & ~uint64_t{0xFFFF};
  }

  const char* Path;
  uint64_t FirstSite;
};

} // namespace Common
