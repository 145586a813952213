// Localised messages. The module knows a message only by its key; the wording comes from the host's text bundle, as
// one table for the current language.
#pragma once

#include <cstdint>

namespace Common
{

/// The index of a message in the table.
enum class MessageKey : uint32_t
{};

/// An error code together with the message that explains it.
///
///   inline constexpr Common::CodedMessage FILE_NOT_FOUND{0x40011, 7343};
struct CodedMessage
{
  constexpr CodedMessage(uint32_t code, uint32_t index) : Code(code), Key(MessageKey{index}) {}

  uint32_t Code;
  MessageKey Key;
};

/// Tells that a table was built for this module's keys. Any other table stops the process.
inline constexpr uint32_t MESSAGE_TABLE_SIGNATURE = 11982;

/// The text in the current language, or null while the host has delivered no table. The text stays valid for the life
/// of the process. Leaves errno alone; any thread may call it.
const char16_t* GetMessageText(MessageKey key);

/// Whether `text` lies inside the current table, and so needs no copy to be kept.
bool IsMessageTableText(const void* text);

} // namespace Common
