// Kinds of error record. They differ only in their named parameters, so a new kind is one line: the character type of
// its text, the types of its parameters, and their names.
//
//   constexpr Common::ErrorKind<char16_t, const char*, uint64_t> PortErrorRecord{"host,port,$module"};
//   ...
//   return PortErrorRecord.Make(PORT_CLOSED, host.c_str(), port, Unit.Here());
#pragma once

#include <common/error.h>

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace Common
{

/// The static record that stands in whenever a new one cannot be allocated. It is never freed.
const ErrorRecord* GetOutOfMemoryRecord();

/// Operations that serve any kind whose block is plain data of the size that its header gives.
void DestroyErrorRecord(const ErrorRecord* record);
ErrorRecord* CloneErrorRecord(const ErrorRecord* record);

/// Operations of a kind that has no parameter but "$module".
uint64_t GetNoNumberParam(const ErrorRecord* record, const char* name);
const char* GetModuleAnsiParam(const ErrorRecord* record, const char* name);
const char16_t* GetNoWideParam(const ErrorRecord* record, const char* name);
const char* GetModuleOnlyParamNames(const ErrorRecord* record);

/// The builder and the operations behind every ErrorKind. After its header a record has one 64-bit field for the text
/// and one for each parameter, then the copies of those texts that do not lie in the message table.
class ErrorKindBase : ErrorRecordOps
{
protected:
  static constexpr size_t MaxFields = 8;

  union Field
  {
    constexpr Field(uint64_t number) : Number(number) {}
    constexpr Field(const char* text) : Ansi(text) {}
    constexpr Field(const char16_t* text) : Wide(text) {}

    uint64_t Number;
    const char* Ansi;
    const char16_t* Wide;
  };

  static constexpr char TagOf(uint64_t) { return 'N'; }
  static constexpr char TagOf(const char*) { return 'A'; }
  static constexpr char TagOf(const char16_t*) { return 'W'; }

  constexpr ErrorKindBase(const char* names, const char* tags)
    : ErrorRecordOps{DestroyErrorRecord, CloneErrorRecord, TextOf, NumberOf, AnsiOf, WideOf, NamesOf}, Names(names),
      Tags(tags)
  {}

  Error Build(uint32_t code, std::initializer_list<Field> fields, const ErrorLocation& location) const noexcept;

private:
  static const ErrorKindBase& Of(const ErrorRecord* record);
  static uint64_t FindField(const ErrorRecord* record, const char* name, char tag);

  static void TextOf(const ErrorRecord* record, String& text);
  static uint64_t NumberOf(const ErrorRecord* record, const char* name);
  static const char* AnsiOf(const ErrorRecord* record, const char* name);
  static const char16_t* WideOf(const ErrorRecord* record, const char* name);
  static const char* NamesOf(const ErrorRecord* record);

  const char* Names;
  const char* Tags; ///< The type of each field, the text first, then a NUL for "$module", which has no field.
};

/// `Char` is char or char16_t; each of `Params` is uint64_t, const char* or const char16_t*. Records point at their
/// kind, so declare it as a constant at namespace scope.
template <typename Char, typename... Params>
class ErrorKind : ErrorKindBase
{
public:
  consteval explicit ErrorKind(const char* names) : ErrorKindBase(names, FieldTags)
  {
    const std::string_view list = names;
    if (std::count(list.begin(), list.end(), ',') != sizeof...(Params) || !list.ends_with("$module"))
      throw "name every parameter, and end the list with $module";
  }

  /// Code 0 gives success. A null text or parameter is answered as empty or null.
  Error Make(uint32_t code, const Char* text, Params... params, ErrorLocation location) const noexcept
  {
    return Build(code, {text, params...}, location);
  }

  Error Make(CodedMessage message, Params... params, ErrorLocation location) const noexcept
  {
    return Make(message.Code, GetMessageText(message.Key), params..., location);
  }

private:
  static constexpr char FieldTags[] = {TagOf(static_cast<const Char*>(nullptr)), TagOf(Params{})..., 0};
  static_assert(sizeof...(Params) < MaxFields);
};

} // namespace Common
