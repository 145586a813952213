#include <common/error_bytes.h>

#include "error_block.h"

#include <common/bytes.h>
#include <common/text.h>

#include <cstring>
#include <new>

namespace Common
{
namespace
{

// After the header of a ParsedErrorRecord come the u32 offsets of its names list and of each value, then the text,
// the names list and the values, each behind its tag.
constexpr size_t OffsetTable = sizeof(ErrorRecord) + sizeof(uint64_t);

template <typename T>
T LoadAt(const ErrorRecord* record, size_t offset)
{
  T value;
  std::memcpy(&value, BlockAt(record, offset), sizeof(value));
  return value;
}

template <typename Char>
const Char* TextAt(const ErrorRecord* record, size_t offset)
{
  return offset != 0 ? reinterpret_cast<const Char*>(BlockAt(record, offset)) : nullptr;
}

const char* GetParamNames(const ErrorRecord* record)
{
  return reinterpret_cast<const char*>(BlockAt(record, LoadAt<uint32_t>(record, OffsetTable)));
}

/// The offset of the named value if it has this tag, else 0.
size_t FindRecordParam(const ErrorRecord* record, const char* name, char tag)
{
  const std::optional<size_t> index = FindParamName(GetParamNames(record), name);
  if (!index)
    return 0;
  const size_t offset = LoadAt<uint32_t>(record, OffsetTable + (*index + 1) * sizeof(uint32_t));
  return LoadAt<char>(record, offset) == tag ? offset + 1 : 0;
}

void GetText(const ErrorRecord* record, String& text)
{
  text = reinterpret_cast<const char16_t*>(BlockAt(record, LoadAt<uint64_t>(record, sizeof(ErrorRecord))));
}

uint64_t GetNumberParam(const ErrorRecord* record, const char* name)
{
  const size_t offset = FindRecordParam(record, name, 'N');
  return offset != 0 ? LoadAt<uint64_t>(record, offset) : 0;
}

const char* GetAnsiParam(const ErrorRecord* record, const char* name)
{
  return TextAt<char>(record, FindRecordParam(record, name, 'A'));
}

const char16_t* GetWideParam(const ErrorRecord* record, const char* name)
{
  return TextAt<char16_t>(record, FindRecordParam(record, name, 'W'));
}

constexpr ErrorRecordOps ParsedErrorRecord{DestroyErrorRecord, CloneErrorRecord, GetText,      GetNumberParam,
                                           GetAnsiParam,       GetWideParam,     GetParamNames};

struct Param
{
  std::string_view Name;
  char Tag = 0;
  uint64_t Number = 0;
  std::string_view Ansi; ///< Followed by its NUL in the input.
  String Wide;
};

struct Record
{
  uint32_t Code = 0;
  ErrorLocation Location; ///< Its texts still point into the input.
  String Text;
  std::vector<Param> Params;
};

bool ReadUtf8(ByteReader& in, String& out)
{
  const std::string_view text = in.ReadText();
  return !in.Failed() && Utf8ToUtf16(out, text.data(), text.size());
}

bool ReadValue(ByteReader& in, Param& param)
{
  param.Tag = in.Read<char>();
  if (param.Tag == 'N')
    param.Number = in.Read<uint64_t>();
  else if (param.Tag == 'A')
    param.Ansi = in.ReadText();
  else
    return param.Tag == 'W' && ReadUtf8(in, param.Wide);
  return !in.Failed();
}

bool ReadRecord(ByteReader& in, Record& record)
{
  record.Code = in.Read<uint32_t>();
  record.Location.Site = in.Read<uint64_t>();
  if (record.Code == 0 || !ReadUtf8(in, record.Text))
    return false;

  while (true)
  {
    Param param;
    param.Name = in.ReadText();
    if (param.Name.empty())
      return !in.Failed();
    // A comma would list more names than the record has values.
    if (param.Name.find(',') != std::string_view::npos || !ReadValue(in, param))
      return false;

    if (param.Name == "$file" && param.Tag == 'A')
      record.Location.File = param.Ansi.data();
    else if (param.Name == "$func" && param.Tag == 'A')
      record.Location.Function = param.Ansi.data();
    else if (param.Name == "$line" && param.Tag == 'N')
      record.Location.Line = static_cast<uint32_t>(param.Number);
    else
      record.Params.push_back(std::move(param));
  }
}

/// Lays out a record's block, with its header left blank.
void LayOut(const Record& record, DynamicBuffer& block)
{
  size_t nextEntry = OffsetTable;
  const auto listNextOffset = [&] {
    const auto offset = static_cast<uint32_t>(block.GetSize());
    block.WriteAt(std::exchange(nextEntry, nextEntry + sizeof(offset)), &offset, sizeof(offset));
  };
  const auto appendWide = [&](const String& text) { block.Append(text.c_str(), (text.size() + 1) * sizeof(char16_t)); };

  const uint64_t textOffset = OffsetTable + (record.Params.size() + 1) * sizeof(uint32_t);
  block.Append(nullptr, textOffset);
  block.WriteAt(sizeof(ErrorRecord), &textOffset, sizeof(textOffset));
  appendWide(record.Text);

  std::string names;
  for (const Param& param : record.Params)
    names.append(names.empty() ? "" : ",").append(param.Name);
  listNextOffset();
  block.Append(names.c_str(), names.size() + 1);

  for (const Param& param : record.Params)
  {
    // The tag goes to an odd offset, so that UTF-16 text behind it is aligned.
    block.Append(nullptr, 1 - block.GetSize() % 2);
    listNextOffset();
    block.Append(&param.Tag, 1);
    if (param.Tag == 'N')
      block.Append(&param.Number, sizeof(param.Number));
    else if (param.Tag == 'A')
      block.Append(param.Ansi.data(), param.Ansi.size() + 1);
    else
      appendWide(param.Wide);
  }
}

ErrorRecord* BuildRecord(const Record& parsed)
{
  ErrorLocation location = parsed.Location;
  location.File = location.File ? InternString(location.File) : nullptr;
  location.Function = location.Function ? InternString(location.Function) : nullptr;

  DynamicBuffer block;
  LayOut(parsed, block);
  ErrorRecord* record = NewErrorRecord(block.GetSize(), parsed.Code, ParsedErrorRecord, location);
  if (!record)
    throw std::bad_alloc();
  std::copy(block.GetData() + sizeof(ErrorRecord), block.GetData() + block.GetSize(),
            BlockAt(record, sizeof(ErrorRecord)));
  return record;
}

} // namespace

void DeserializeError(Error& error, const uint8_t* bytes, uint32_t length)
{
  error = ErrorSuccess;
  ByteReader in({bytes, length});
  if (in.Read<uint8_t>() != ERROR_CHAIN_MARKER)
    return;

  ErrorRecord* last = nullptr;
  for (Record parsed; ReadRecord(in, parsed); parsed = {})
  {
    ErrorRecord* record = BuildRecord(parsed);
    if (last)
      last->Next = record;
    else
      error = Error(record);
    last = record;
  }
}

} // namespace Common
