// What a registry value holds.
//
//   const Common::RegistryValueData data = uint32_t{9876};
//   if (const auto* port = boost::get<uint32_t>(&data))
//     Listen(*port);
#pragma once

#include <common/types.h>

#include <boost/variant.hpp>

namespace Common
{

/// Bytes with a number whose meaning is the caller's.
struct TypedBytes
{
  uint32_t Type = 0;
  Bytes Data;

  bool operator==(const TypedBytes&) const = default;
};

/// At first an empty text.
///
/// A list is stored as lines. So a string with a line feed reads back as two, an empty last string is lost, and an
/// empty list reads back as one empty string. Everything else reads back as it was written.
using RegistryValueData = boost::variant<String, std::vector<String>, uint32_t, uint64_t, Bytes, TypedBytes>;

} // namespace Common
