#include <common/error_bytes.h>

#include "error_block.h"

#include <common/bytes.h>
#include <common/text.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace Common
{
namespace
{

// After the header of a ParsedErrorRecord come the u32 offsets of its names list and of each value, then the text,
// the names list and the values, each behind its tag. Then the file and function names that came with it, which are
// the record's own: interned, they would stay for the life of the process, however many another process sends. Last
// comes an index of the names, in their byte order, so that a lookup takes a search rather than a walk of the list.
constexpr size_t OffsetTable = sizeof(ErrorRecord) + sizeof(uint64_t);

struct IndexEntry
{
  uint32_t Name;
  uint32_t Length;
  uint32_t Value; ///< The offset of its tag.
};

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

size_t CountParams(const ErrorRecord* record)
{
  const auto textOffset = LoadAt<uint64_t>(record, sizeof(ErrorRecord));
  return (textOffset - OffsetTable) / sizeof(uint32_t) - 1;
}

std::string_view NameOf(const ErrorRecord* record, const IndexEntry& entry)
{
  return {reinterpret_cast<const char*>(BlockAt(record, entry.Name)), entry.Length};
}

/// The offset of the named value if it has this tag, else 0. Of two values with one name, the first counts.
size_t FindRecordParam(const ErrorRecord* record, const char* name, char tag)
{
  if (!name)
    return 0;
  const std::string_view wanted(name);
  const size_t count = CountParams(record);
  const size_t index = record->Size - count * sizeof(IndexEntry);
  const auto entryAt = [&](size_t position) {
    return LoadAt<IndexEntry>(record, index + position * sizeof(IndexEntry));
  };

  size_t low = 0;
  for (size_t high = count; low < high;)
  {
    const size_t middle = low + (high - low) / 2;
    if (NameOf(record, entryAt(middle)) < wanted)
      low = middle + 1;
    else
      high = middle;
  }
  if (low == count)
    return 0;
  const IndexEntry entry = entryAt(low);
  return NameOf(record, entry) == wanted && LoadAt<char>(record, entry.Value) == tag ? entry.Value + 1 : 0;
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

/// A text of the location that lies in the original's block points to the same place in the copy's.
const char* Rebased(const char* text, const ErrorRecord* original, const ErrorRecord* copy)
{
  const auto* start = reinterpret_cast<const char*>(original);
  if (!text || text < start || text >= start + original->Size)
    return text;
  return reinterpret_cast<const char*>(copy) + (text - start);
}

ErrorRecord* CloneParsedRecord(const ErrorRecord* record)
{
  ErrorRecord* clone = CloneErrorRecord(record);
  if (clone)
  {
    clone->Location.File = Rebased(record->Location.File, record, clone);
    clone->Location.Function = Rebased(record->Location.Function, record, clone);
  }
  return clone;
}

constexpr ErrorRecordOps ParsedErrorRecord{DestroyErrorRecord, CloneParsedRecord, GetText,      GetNumberParam,
                                           GetAnsiParam,       GetWideParam,      GetParamNames};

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

/// Where the location's texts went in a record's block, or 0.
struct LocationTexts
{
  size_t File = 0;
  size_t Function = 0;
};

/// Lays out a record's block, with its header left blank.
LocationTexts LayOut(const Record& record, DynamicBuffer& block)
{
  size_t nextEntry = OffsetTable;
  const auto listNextOffset = [&] {
    const auto offset = static_cast<uint32_t>(block.GetSize());
    block.WriteAt(std::exchange(nextEntry, nextEntry + sizeof(offset)), &offset, sizeof(offset));
    return offset;
  };
  const auto appendWide = [&](const String& text) { block.Append(text.c_str(), (text.size() + 1) * sizeof(char16_t)); };
  const auto appendNarrow = [&](const char* text) {
    if (!text)
      return size_t{0};
    const size_t offset = block.GetSize();
    block.Append(text, std::strlen(text) + 1);
    return offset;
  };

  const uint64_t textOffset = OffsetTable + (record.Params.size() + 1) * sizeof(uint32_t);
  block.Append(nullptr, textOffset);
  block.WriteAt(sizeof(ErrorRecord), &textOffset, sizeof(textOffset));
  appendWide(record.Text);

  std::vector<IndexEntry> index;
  index.reserve(record.Params.size());
  const size_t namesOffset = listNextOffset();
  for (const Param& param : record.Params)
  {
    if (!index.empty())
      block.Append(",", 1);
    index.push_back({static_cast<uint32_t>(block.GetSize()), static_cast<uint32_t>(param.Name.size()), 0});
    block.Append(param.Name.data(), param.Name.size());
  }
  block.Append("", 1);

  for (size_t i = 0; i < record.Params.size(); ++i)
  {
    const Param& param = record.Params[i];
    // The tag goes to an odd offset, so that UTF-16 text behind it is aligned.
    block.Append(nullptr, 1 - block.GetSize() % 2);
    index[i].Value = listNextOffset();
    block.Append(&param.Tag, 1);
    if (param.Tag == 'N')
      block.Append(&param.Number, sizeof(param.Number));
    else if (param.Tag == 'A')
      block.Append(param.Ansi.data(), param.Ansi.size() + 1);
    else
      appendWide(param.Wide);
  }

  const LocationTexts location{appendNarrow(record.Location.File), appendNarrow(record.Location.Function)};

  const std::string_view names(reinterpret_cast<const char*>(block.GetData()) + namesOffset,
                               block.GetSize() - namesOffset);
  const auto nameOf = [&](const IndexEntry& entry) { return names.substr(entry.Name - namesOffset, entry.Length); };
  std::stable_sort(index.begin(), index.end(),
                   [&](const IndexEntry& a, const IndexEntry& b) { return nameOf(a) < nameOf(b); });
  block.Append(index.data(), index.size() * sizeof(IndexEntry));
  return location;
}

ErrorRecord* BuildRecord(const Record& parsed)
{
  DynamicBuffer block;
  const LocationTexts texts = LayOut(parsed, block);
  ErrorLocation location = parsed.Location;
  location.File = location.Function = nullptr;
  ErrorRecord* record = NewErrorRecord(block.GetSize(), parsed.Code, ParsedErrorRecord, location);
  if (!record)
    throw std::bad_alloc();
  std::copy(block.GetData() + sizeof(ErrorRecord), block.GetData() + block.GetSize(),
            BlockAt(record, sizeof(ErrorRecord)));
  record->Location.File = TextAt<char>(record, texts.File);
  record->Location.Function = TextAt<char>(record, texts.Function);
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
