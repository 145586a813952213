// Fills a plain record from XML, by a table that names a child element for each field.
//
//   <settings><Port value="8080"/></settings>
//
//   constexpr XmlFieldDescriptor Table[] = {
//     {"Port", nullptr, offsetof(Settings, Port), sizeof(Settings::Port), XML_FIELD_UINT32},
//     {},
//   };
//   if (LoadStructFromXml(&settings, Table, u"/etc/example.xml") != XML_STRUCT_LOADED)
//     ...
//
// A field whose element or "value" attribute is missing keeps its contents. Tables are trusted: nothing checks that an
// offset and a size lie inside the record.
#pragma once

#include <xml/tag.h>

/// Narrow texts keep the low byte of each unit, and numbers convert as TextToInt32 and its kin do. A field with any
/// other code is left alone.
enum XmlFieldType : uint32_t
{
  XML_FIELD_CHARS = 0,      ///< char[Size], padded with NULs. A text that fills it is not terminated.
  XML_FIELD_BYTES = 1,      ///< uint8_t[Size], from decimal numbers with one blank between them.
  XML_FIELD_WIDE_CHARS = 2, ///< char16_t[Size / 2]: the text and a NUL, cut to fit, so not always terminated.
  XML_FIELD_STRING = 3,     ///< std::string
  XML_FIELD_INT32 = 4,
  XML_FIELD_UINT32 = 5,
  XML_FIELD_NONE = 6,
  XML_FIELD_INT64 = 7,
  XML_FIELD_UINT64 = 8,
};

struct XmlFieldDescriptor
{
  /// The first child of this name is taken. Null ends the table.
  const char* Name = nullptr;
  /// When set, the field is a record of its own that is bound to that child; Size and Type are then unused.
  const XmlFieldDescriptor* SubTable = nullptr;
  uint64_t Offset = 0;
  /// In bytes. Only the arrays need it.
  uint64_t Size = 0;
  uint32_t Type = XML_FIELD_NONE;
};

enum XmlStructResult : int32_t
{
  XML_STRUCT_LOADED = 0,
  XML_STRUCT_NOT_OPENED = 1,
  XML_STRUCT_MALFORMED = 2,
};

/// Binds the root element of a file, whatever its name. The record is untouched unless the whole file loads. The file
/// is not locked, and a relative path starts from OpenCurrentDir. Only a regular file opens, also through symbolic
/// links: a FIFO, a device or a directory gives XML_STRUCT_NOT_OPENED at once.
XmlStructResult LoadStructFromXml(void* record, const XmlFieldDescriptor* table, const String& path);

void BindXmlToStruct(void* record, const XmlFieldDescriptor* table, const xml_tag& element);
