// Builds the one, English message table from catalogue.txt.
#include <host/text_bundle.h>

#include <common/bytes.h>
#include <common/message.h>

#include <map>
#include <sstream>

namespace
{

constexpr char Catalogue[] =
#include "catalogue.inc"
  ;

/// Each key's text as it stands in the table.
std::map<uint32_t, Common::Bytes> ReadCatalogue()
{
  constexpr std::string_view narrowMark = "narrow:";
  std::map<uint32_t, Common::Bytes> texts;
  std::istringstream lines(Catalogue);
  for (std::string line; std::getline(lines, line);)
  {
    std::istringstream fields(line);
    uint32_t key = 0;
    std::string name;
    std::string text;
    if (!std::getline(fields >> key >> name >> std::ws, text))
      continue;

    Common::ByteWriter bytes;
    if (text.starts_with(narrowMark))
      bytes.WriteBytes(Common::AsBytes(text.substr(narrowMark.size())));
    else
      bytes.WriteUtf16(String(text.begin(), text.end()));
    // Narrow or not, a text ends with an aligned 16-bit NUL.
    texts[key] = bytes.WriteBytes(Common::Bytes(bytes.Size() % 2 + 2)).Take();
  }
  return texts;
}

Common::Bytes BuildTable()
{
  const auto texts = ReadCatalogue();
  const uint32_t slotsEnd = (texts.rbegin()->first + 1) * sizeof(uint32_t);

  // Keys that the catalogue lacks share the empty text that comes first.
  Common::ByteWriter slots;
  Common::ByteWriter pool;
  pool.Write<char16_t>(0);
  for (uint32_t slot = sizeof(MessageTable); slot < slotsEnd; slot += sizeof(uint32_t))
  {
    const auto text = texts.find(slot / sizeof(uint32_t));
    slots.Write<uint32_t>(slotsEnd - slot + (text != texts.end() ? pool.Size() : 0));
    if (text != texts.end())
      pool.WriteBytes(text->second);
  }

  Common::ByteWriter table;
  table.Write<uint32_t>(slotsEnd + pool.Size()).Write<uint32_t>(Common::MESSAGE_TABLE_SIGNATURE);
  return table.WriteBytes(slots.View()).WriteBytes(pool.View()).Take();
}

} // namespace

const MessageTable* vex_text_bundle_get_text()
{
  // Never freed, since errors that exit handlers still read point into it.
  static const auto* table = new Common::Bytes(BuildTable());
  return reinterpret_cast<const MessageTable*>(table->data());
}
