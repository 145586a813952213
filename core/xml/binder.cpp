/*
 * Fills a plain record from XML, guided by a table of field descriptors. LoadStructFromXml parses
 * the whole file before BindXmlToStruct writes anything, so a malformed file leaves the record
 * untouched. Store then converts each value by the type of its field.
 */
#include <xml/binder.h>

#include <common/text.h>
#include <file/dir.h>
#include <xml/document.h>

#include <cstdlib>
#include <cstring>

namespace
{

/// Fields of packed records need not be aligned.
template <typename Number>
void StoreNumber(char* field, Number value)
{
  std::memcpy(field, &value, sizeof value);
}

void StoreByteList(char* field, uint64_t size, const std::string& list)
{
  const char* next = list.c_str();
  for (uint64_t i = 0; i < size && next && *next; ++i)
  {
    // strtoll skips the blank that next stands on and stops at the following one. The cast keeps
    // the low byte, so 300 is stored as 44. A short list leaves the rest of the field as it was.
    field[i] = static_cast<char>(std::strtoll(next, nullptr, 10));
    next = std::strchr(next + 1, ' ');
  }
}

void Store(char* field, const XmlFieldDescriptor& descriptor, const String& value)
{
  switch (descriptor.Type)
  {
  case XML_FIELD_CHARS:
    std::strncpy(field, Common::NarrowText(value).c_str(), descriptor.Size);
    break;
  case XML_FIELD_BYTES:
    StoreByteList(field, descriptor.Size, Common::NarrowText(value));
    break;
  case XML_FIELD_WIDE_CHARS:
    // The size counts bytes: "ab" takes 6 with its terminator. What lies behind stays unchanged,
    // whereas strncpy above fills the rest with zeros.
    std::memcpy(field, value.c_str(), std::min(descriptor.Size, (value.size() + 1) * sizeof(char16_t)));
    break;
  // This assigns, so the record must already hold a constructed std::string here.
  case XML_FIELD_STRING:
    *reinterpret_cast<std::string*>(field) = Common::NarrowText(value);
    break;
  case XML_FIELD_INT32:
    StoreNumber(field, TextToInt32(value));
    break;
  case XML_FIELD_UINT32:
    StoreNumber(field, TextToUInt32(value));
    break;
  case XML_FIELD_INT64:
    StoreNumber(field, TextToInt64(value));
    break;
  case XML_FIELD_UINT64:
    StoreNumber(field, TextToUInt64(value));
    break;
  }
}

} // namespace

XmlStructResult LoadStructFromXml(void* record, const XmlFieldDescriptor* table, const String& path)
{
  const auto file = OpenRegularFile(path, /*nolock=*/true);
  if (!file)
    return XML_STRUCT_NOT_OPENED;

  XmlDocument document;
  uint32_t line = 0;
  uint32_t column = 0;
  if (!LoadXmlDocument(document, *file, line, column) || !document)
    return XML_STRUCT_MALFORMED;
  BindXmlToStruct(record, table, *document);
  return XML_STRUCT_LOADED;
}

void BindXmlToStruct(void* record, const XmlFieldDescriptor* table, const xml_tag& element)
{
  // The table ends with an entry whose Name is null. Fields without a matching child or without a
  // "value" attribute keep what they held, so defaults can be set beforehand.
  for (const XmlFieldDescriptor* descriptor = table; descriptor->Name; ++descriptor)
  {
    const xml_tag* child = FindChildTag(element, descriptor->Name);
    if (!child)
      continue;
    // Offsets in a sub-table count from the start of the nested record: 4 inside a record at 8 is
    // byte 12 of the outer one.
    char* field = static_cast<char*>(record) + descriptor->Offset;
    if (descriptor->SubTable)
      BindXmlToStruct(field, descriptor->SubTable, *child);
    else if (const auto value = child->Attributes.find("value"); value != child->Attributes.end())
      Store(field, *descriptor, value->second);
  }
}
