/*
 * Builds errors as chains of reference-counted records, in which each record's Next is the reason
 * for it and its Ops table says how to clone and read it. Code 0 makes no record, so success is an
 * empty chain. When a record can't be allocated, a static one takes its place, which lets the
 * constructors be noexcept.
 */
#include <common/error.h>

#include "error_block.h"

#include <common/text.h>

#include <cstring>

namespace Common
{
namespace
{

constexpr SourceUnit Unit{"core/common/error"};

void GetNoText(const ErrorRecord*, String& text)
{
  text.clear();
}

// Size holds the errno value in these records, not the block's size, so CloneErrorRecord would
// allocate and copy the wrong number of bytes.
ErrorRecord* ClonePosixRecord(const ErrorRecord* record)
{
  ErrorRecord* clone = NewErrorRecord(sizeof(ErrorRecord), record->Code, *record->Ops, record->Location);
  if (clone)
    clone->Size = record->Size;
  return clone;
}

void GetPosixText(const ErrorRecord* record, String& text)
{
  char buffer[128];
  // The GNU strerror_r returns the text, which need not be in the buffer.
  const char* description = strerror_r(static_cast<int>(record->Size), buffer, sizeof(buffer));
  text = WidenNarrowText(description ? description : "");
}

uint64_t GetPosixNumberParam(const ErrorRecord* record, const char* name)
{
  // Tests whether the name was found, not its index, which is 0 for "code".
  return FindParamName("code", name) ? record->Size : 0;
}

const char* GetPosixParamNames(const ErrorRecord*)
{
  return "code,$module";
}

constexpr ErrorRecordOps PlainErrorRecord{DestroyErrorRecord,     CloneErrorRecord,   GetNoText,
                                          GetNoNumberParam,       GetModuleAnsiParam, GetNoWideParam,
                                          GetModuleOnlyParamNames};
constexpr ErrorRecordOps PosixErrorRecord{DestroyErrorRecord, ClonePosixRecord, GetPosixText,      GetPosixNumberParam,
                                          GetModuleAnsiParam, GetNoWideParam,   GetPosixParamNames};
constexpr ErrorKind<char> AnsiTextErrorRecord{"$module"};
constexpr ErrorKind<char16_t> WideTextErrorRecord{"$module"};

// Its first reference belongs to nobody, so it is never destroyed and never looks unshared.
constinit ErrorRecord OutOfMemoryRecord{1, OUT_OF_MEMORY_ERROR, nullptr, &PlainErrorRecord, {}, sizeof(ErrorRecord)};

Error MakePlainError(uint32_t code, const ErrorLocation& location)
{
  if (code == 0)
    return {};
  const ErrorRecord* record = NewErrorRecord(sizeof(ErrorRecord), code, PlainErrorRecord, location);
  return record ? Error(record) : OutOfMemory();
}

} // namespace

OUTLIVES_STATICS const Error ErrorSuccess;

const ErrorRecord* GetOutOfMemoryRecord()
{
  return &OutOfMemoryRecord;
}

Error OutOfMemory()
{
  // Takes a reference of its own, since the record's first one is not for an Error to give up.
  return Error(ShareErrorChain(GetOutOfMemoryRecord()));
}

Error::Error(uint32_t code, ErrorLocation location) noexcept : Error(MakePlainError(code, location)) {}

Error::Error(uint32_t code, const char* text, ErrorLocation location) noexcept
  : Error(AnsiTextErrorRecord.Make(code, text, location))
{}

Error::Error(uint32_t code, const char16_t* text, ErrorLocation location) noexcept
  : Error(WideTextErrorRecord.Make(code, text, location))
{}

// Searches the whole chain, from the error itself down to its last reason, by code alone.
bool Error::Holds(CodedMessage message) const
{
  const ErrorRecord* record = Chain;
  while (record && record->Code != message.Code)
    record = record->Next;
  return record != nullptr;
}

// Looks at the direct reason only: neither the error itself nor a deeper reason counts.
bool Error::IsCausedBy(int errorNumber) const
{
  const ErrorRecord* reason = Chain ? Chain->Next : nullptr;
  return reason && reason->Code == POSIX_ERROR && reason->NumberParam("code") == static_cast<uint64_t>(errorNumber);
}

Error& Error::AttachReason(const ErrorRecord* reason) noexcept
{
  // Taken first: an error given as its own reason then counts as shared, and no cycle can form.
  Error held(ShareErrorChain(reason));
  // Success has no record to hang a reason on, so the reason becomes the error.
  if (!Chain)
    return *this = std::move(held);

  // Other errors may share the head and must not see its reason change, so a shared head is cloned
  // first. The clone starts without a reason.
  if (Chain->References.load(std::memory_order_acquire) != 1)
  {
    const ErrorRecord* clone = Chain->Ops->Clone(Chain);
    // Without memory for a clone, the error stays as it was and the new reason is dropped.
    if (!clone)
      return *this;
    *this = Error(clone);
  }
  // Nobody else can see the head now, which makes this the one change that a record ever undergoes.
  std::swap(const_cast<ErrorRecord*>(Chain)->Next, held.Chain);
  // After the swap, `held` owns the reason that the head had before, if any, and releases it here:
  // a new reason replaces the old one.
  return *this;
}

Error& Error::AddPosixError(int errorNumber) noexcept
{
  ErrorRecord* record = NewErrorRecord(sizeof(ErrorRecord), POSIX_ERROR, PosixErrorRecord, Unit.At(346));
  // The error keeps its own code even then; only its reason becomes the lack of memory.
  if (!record)
    return AttachReason(GetOutOfMemoryRecord());
  record->Size = static_cast<uint32_t>(errorNumber);
  return AttachReason(Error(record));
}

} // namespace Common
