// The heap block of an error record, and its list of parameter names.
#pragma once

#include <common/error_kind.h>
#include <common/text.h>

#include <optional>
#include <string_view>

namespace Common
{

/// A block of `size` bytes with its header filled in and one reference, or null without memory. Leaves errno alone.
ErrorRecord* NewErrorRecord(size_t size, uint32_t code, const ErrorRecordOps& ops, const ErrorLocation& location);

/// The address `offset` bytes into a record's block.
inline uint8_t* BlockAt(ErrorRecord* record, size_t offset)
{
  return reinterpret_cast<uint8_t*>(record) + offset;
}

inline const uint8_t* BlockAt(const ErrorRecord* record, size_t offset)
{
  return reinterpret_cast<const uint8_t*>(record) + offset;
}

inline std::optional<size_t> FindParamName(std::string_view names, const char* name)
{
  for (size_t index = 0; name && !names.empty(); ++index)
  {
    if (SplitAtChar(names, ',') == name)
      return index;
  }
  return std::nullopt;
}

/// The first byte of a chain's byte form.
inline constexpr uint8_t ERROR_CHAIN_MARKER = 0x01;

} // namespace Common
