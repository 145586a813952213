/*
 * Keeps an error's values in one heap block: the record's header, an 8-byte field for each value,
 * then copies of those texts that can't be kept by address. Build measures and fills the block,
 * and the static getters read it back through the record's Ops, which is the very kind that built
 * it. Tags has a letter for each field: 'A' for narrow text, 'W' for UTF-16, 'N' for a number.
 * Field 0 is the error's text and has no name, so the first of Names belongs to field 1.
 */
#include <common/error_kind.h>

#include "error_block.h"

#include <common/text.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

namespace Common
{
namespace
{

constexpr size_t FieldOffset(size_t index)
{
  return sizeof(ErrorRecord) + index * sizeof(uint64_t);
}

uint64_t LoadField(const ErrorRecord* record, size_t index)
{
  uint64_t field = 0;
  std::memcpy(&field, BlockAt(record, FieldOffset(index)), sizeof(field));
  return field;
}

/// A text's field is 0 for none, the offset of its copy when below the block's size, and else its address.
template <typename Char>
const Char* ResolveText(const ErrorRecord* record, uint64_t reference)
{
  // The two can't be confused: a block's size fits 32 bits, and PlaceText keeps only addresses
  // above that range. In a block of 100 bytes, 72 is an offset and 0x7F0000001000 an address.
  if (reference != 0 && reference < record->Size)
    return reinterpret_cast<const Char*>(BlockAt(record, reference));
  return reinterpret_cast<const Char*>(reference);
}

/// How one field goes into the block.
struct Placement
{
  uint64_t Field;
  const void* Copy; ///< The text that belongs at offset `Field`, if any.
  size_t CopySize;
};

/// Decides between reference and copy, and makes room for a copy at the `end` of the block.
template <typename Char>
Placement PlaceText(const Char* text, size_t& end)
{
  // An address that fits a block's size could be taken for an offset.
  const auto address = reinterpret_cast<uintptr_t>(text);
  // Null becomes field 0, which means no text. Whatever isn't kept by address is copied, so that
  // the record doesn't depend on the caller's buffer.
  if (!text || (IsMessageTableText(text) && address > std::numeric_limits<uint32_t>::max()))
    return {address, nullptr, 0};

  // Rounds up to an even offset for UTF-16, 75 to 76, and changes nothing for narrow text. The
  // formula holds for units of one or two bytes only.
  const size_t offset = end + end % sizeof(Char);
  const size_t size = (std::char_traits<Char>::length(text) + 1) * sizeof(Char);
  end = offset + size;
  return {offset, text, size};
}

} // namespace

ErrorRecord* NewErrorRecord(size_t size, uint32_t code, const ErrorRecordOps& ops, const ErrorLocation& location)
{
  // The header stores the size in 32 bits. Callers treat this refusal like a lack of memory.
  if (size > std::numeric_limits<uint32_t>::max())
    return nullptr;
  const int savedErrno = errno;
  void* block = ::operator new(size, std::nothrow);
  errno = savedErrno;
  return block ? new (block) ErrorRecord{1, code, nullptr, &ops, location, static_cast<uint32_t>(size)} : nullptr;
}

void DestroyErrorRecord(const ErrorRecord* record)
{
  ::operator delete(const_cast<ErrorRecord*>(record));
}

// A plain copy of the bytes is enough, because copied texts are found by offset and not by
// address. The clone has one reference and no Next.
ErrorRecord* CloneErrorRecord(const ErrorRecord* record)
{
  ErrorRecord* clone = NewErrorRecord(record->Size, record->Code, *record->Ops, record->Location);
  if (clone)
    std::copy(BlockAt(record, sizeof(ErrorRecord)), BlockAt(record, record->Size), BlockAt(clone, sizeof(ErrorRecord)));
  return clone;
}

uint64_t GetNoNumberParam(const ErrorRecord*, const char*)
{
  return 0;
}

const char* GetModuleAnsiParam(const ErrorRecord*, const char* name)
{
  return FindParamName("$module", name) ? KORVANE_MODULE_ID : nullptr;
}

const char16_t* GetNoWideParam(const ErrorRecord*, const char*)
{
  return nullptr;
}

const char* GetModuleOnlyParamNames(const ErrorRecord*)
{
  return "$module";
}

Error ErrorKindBase::Build(uint32_t code, std::initializer_list<Field> fields,
                           const ErrorLocation& location) const noexcept
{
  if (code == 0)
    return {};

  // Each text is judged only once: the language may change between measuring the block and filling it.
  Placement placements[MaxFields];
  // Starts behind the fields and grows with each copied text: a single field with a copy of "disk"
  // takes the header, 8 bytes and 5 more. There must be no more than MaxFields fields.
  size_t size = FieldOffset(fields.size());
  for (size_t i = 0; i < fields.size(); ++i)
  {
    const Field& field = std::data(fields)[i];
    // The tag decides which member of the field is read, so the fields must come in the order of
    // Tags.
    placements[i] = Tags[i] == 'A'   ? PlaceText(field.Ansi, size)
                    : Tags[i] == 'W' ? PlaceText(field.Wide, size)
                                     : Placement{field.Number, nullptr, 0};
  }

  ErrorRecord* record = NewErrorRecord(size, code, *this, location);
  // The code asked for is lost here; the caller gets the out-of-memory error instead.
  if (!record)
    return OutOfMemory();
  for (size_t i = 0; i < fields.size(); ++i)
  {
    const Placement& placement = placements[i];
    std::memcpy(BlockAt(record, FieldOffset(i)), &placement.Field, sizeof(placement.Field));
    if (placement.Copy)
      std::memcpy(BlockAt(record, placement.Field), placement.Copy, placement.CopySize);
  }
  return Error(record);
}

// Valid only for records that Build made, since other records' Ops are no ErrorKindBase.
const ErrorKindBase& ErrorKindBase::Of(const ErrorRecord* record)
{
  return static_cast<const ErrorKindBase&>(*record->Ops);
}

// Gives 0 for an unknown name and also for a known one with another tag, so a getter never takes a
// number for a text.
uint64_t ErrorKindBase::FindField(const ErrorRecord* record, const char* name, char tag)
{
  const ErrorKindBase& kind = Of(record);
  const std::optional<size_t> param = FindParamName(kind.Names, name);
  return param && kind.Tags[*param + 1] == tag ? LoadField(record, *param + 1) : 0;
}

void ErrorKindBase::TextOf(const ErrorRecord* record, String& text)
{
  const uint64_t reference = LoadField(record, 0);
  if (reference == 0)
    text.clear();
  else if (Of(record).Tags[0] == 'A')
    text = WidenNarrowText(ResolveText<char>(record, reference));
  else
    text = ResolveText<char16_t>(record, reference);
}

// A missing number can't be told from one that is 0.
uint64_t ErrorKindBase::NumberOf(const ErrorRecord* record, const char* name)
{
  return FindField(record, name, 'N');
}

const char* ErrorKindBase::AnsiOf(const ErrorRecord* record, const char* name)
{
  const char* value = ResolveText<char>(record, FindField(record, name, 'A'));
  // Without a narrow text of that name, "$module" still gets the module's id, and other names get
  // null.
  return value ? value : GetModuleAnsiParam(record, name);
}

const char16_t* ErrorKindBase::WideOf(const ErrorRecord* record, const char* name)
{
  return ResolveText<char16_t>(record, FindField(record, name, 'W'));
}

const char* ErrorKindBase::NamesOf(const ErrorRecord* record)
{
  return Of(record).Names;
}

} // namespace Common
