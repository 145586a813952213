// Every failure is a Common::Error: a cheap handle on an immutable chain of records, the outer error first and each
// record's reason behind it. An error is returned, stored as a file object's last error, or thrown by value.
//
//   if (mkdir(path, 0755) != 0)
//     return Common::Error(FILE_CREATE_FAILED, Unit.Here()).AddPosixError(errno);
//
// Making an error never throws and never changes errno. Copies may go to other threads freely, but one Error object
// is used by one thread at a time. Records point into the module, so none may outlive its unloading.
#pragma once

#include <common/message.h>
#include <common/source_unit.h>
#include <common/types.h>

#include <atomic>
#include <utility>

namespace Common
{

/// The code of a reason that holds an errno value, as its number parameter "code".
inline constexpr uint32_t POSIX_ERROR = 0xFFF1;
/// The code of the record that stands in for one that could not be allocated.
inline constexpr uint32_t OUT_OF_MEMORY_ERROR = 0xFFF2;

constexpr uint32_t GetFacility(uint32_t code)
{
  return code >> 16;
}

constexpr uint32_t GetCodeNumber(uint32_t code)
{
  return code & 0xFFFF;
}

struct ErrorRecord;

/// What a kind of record can do. The host calls these too, so their order is fixed.
struct ErrorRecordOps
{
  void (*Destroy)(const ErrorRecord* record);
  /// A copy with one reference and no reason, or null without memory.
  ErrorRecord* (*Clone)(const ErrorRecord* record);
  void (*GetText)(const ErrorRecord* record, String& text);
  uint64_t (*GetNumberParam)(const ErrorRecord* record, const char* name);
  const char* (*GetAnsiParam)(const ErrorRecord* record, const char* name);
  const char16_t* (*GetWideParam)(const ErrorRecord* record, const char* name);
  const char* (*GetParamNames)(const ErrorRecord* record);
};

/// One link of a chain: the header of a heap block whose rest belongs to the record's kind.
struct ErrorRecord
{
  mutable std::atomic<uint64_t> References;
  uint32_t Code;
  const ErrorRecord* Next; ///< The reason, on which this record holds a reference.
  const ErrorRecordOps* Ops;
  ErrorLocation Location;
  uint32_t Size; ///< Of the whole block. A POSIX_ERROR record keeps its errno here instead.

  String Text() const
  {
    String text;
    Ops->GetText(this, text);
    return text;
  }

  /// A parameter that the record lacks, or has with another type, is 0 or null. Texts live as long as the record.
  uint64_t NumberParam(const char* name) const { return Ops->GetNumberParam(this, name); }
  const char* AnsiParam(const char* name) const { return Ops->GetAnsiParam(this, name); }
  const char16_t* WideParam(const char* name) const { return Ops->GetWideParam(this, name); }

  /// The parameters' names, separated by commas. The last is "$module", the identifier of the module that raised it.
  const char* ParamNames() const { return Ops->GetParamNames(this); }
};

/// Takes one more reference on a record, which may be null, and returns the record.
inline const ErrorRecord* ShareErrorChain(const ErrorRecord* head) noexcept
{
  if (head)
    head->References.fetch_add(1, std::memory_order_relaxed);
  return head;
}

/// Drops one reference, and destroys the records that nothing else holds.
inline void ReleaseErrorChain(const ErrorRecord* head) noexcept
{
  // A sole holder has nobody to race with, and saves the atomic write.
  while (head && (head->References.load(std::memory_order_acquire) == 1 ||
                  head->References.fetch_sub(1, std::memory_order_acq_rel) == 1))
  {
    const ErrorRecord* record = std::exchange(head, head->Next);
    record->Ops->Destroy(record);
  }
}

class [[nodiscard]] [[gnu::visibility("default")]] Error
{
public:
  /// Success.
  constexpr Error() noexcept = default;

  /// Code 0 gives success. A text is copied unless it lies in the message table; a narrow one is widened byte by byte.
  Error(uint32_t code, ErrorLocation location) noexcept;
  Error(uint32_t code, const char* text, ErrorLocation location) noexcept;
  Error(uint32_t code, const char16_t* text, ErrorLocation location) noexcept;

  /// The usual way: a code with its message in the current language.
  Error(CodedMessage message, ErrorLocation location) noexcept
    : Error(message.Code, GetMessageText(message.Key), location)
  {}

  /// Takes over one reference on `head`.
  explicit Error(const ErrorRecord* head) noexcept : Chain(head) {}

  Error(const Error& other) noexcept : Chain(ShareErrorChain(other.Chain)) {}
  Error(Error && other) noexcept : Chain(std::exchange(other.Chain, nullptr)) {}
  virtual ~Error()
  {
    ReleaseErrorChain(Chain);
  }

  Error& operator=(Error other) noexcept
  {
    std::swap(Chain, other.Chain);
    return *this;
  }

  bool Failed() const
  {
    return Code() != 0;
  }
  uint32_t Code() const
  {
    return Chain ? Chain->Code : 0;
  }

  /// Whether the outer error has this message's code.
  bool Is(CodedMessage message) const
  {
    return Code() == message.Code;
  }

  /// Whether the outer error or any of its reasons has this message's code.
  bool Holds(CodedMessage message) const;

  /// Whether the outer error's own reason is this errno value.
  bool IsCausedBy(int errorNumber) const;

  /// The outer record, or null for success.
  const ErrorRecord* Head() const
  {
    return Chain;
  }

  /// The chain without its outer record.
  Error Reason() const
  {
    return Error(ShareErrorChain(Chain ? Chain->Next : nullptr));
  }

  /// Replaces the outer record's reason; copies of this error keep the old one. Success simply becomes the reason.
  Error& AttachReason(const ErrorRecord* reason) noexcept;
  Error& AttachReason(const Error& reason) noexcept
  {
    return AttachReason(reason.Chain);
  }

  /// Attaches an errno value as the reason.
  Error& AddPosixError(int errorNumber) noexcept;

private:
  /// Defined by the host's libraries alone, which makes them the home of this class's type information: there is one
  /// for the whole process, so the host can catch what a module throws.
  virtual void Anchor();

  const ErrorRecord* Chain = nullptr;
};

extern const Error ErrorSuccess;

/// An OUT_OF_MEMORY_ERROR, which needs no memory.
Error OutOfMemory();

} // namespace Common
