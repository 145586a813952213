/*
 * Prints errors and builds the matchers that tests apply to them. An error is a chain of records,
 * the outer one first. Matchers for a property of the outer record go through HeadHas, while
 * others look at the code, the reason or the whole chain. ThrownBy turns a thrown error into a
 * value that they can examine.
 */
#include "errors.h"

#include <common/text.h>

#include <ostream>

using Common::Error;
using testing::AllOf;
using testing::ResultOf;

// GoogleTest finds this by the argument's namespace, so it has to stay in Common.
void Common::PrintTo(const Error& error, std::ostream* out)
{
  if (!error.Failed())
    *out << "success";
  for (const ErrorRecord* record = error.Head(); record; record = record->Next)
  {
    // Function and file may be null and then print as "?". The switch back to std::dec above the
    // text keeps the line number decimal.
    const ErrorLocation& at = record->Location;
    *out << "\n  0x" << std::hex << record->Code << std::dec << " \"" << ToUtf8(record->Text()) << "\" in "
         << (at.Function ? at.Function : "?") << ", " << (at.File ? at.File : "?") << ':' << at.Line;
  }
}

namespace Testing
{
namespace
{

/// Matches a failure by one property of its outer record.
template <typename Getter, typename Expected>
ErrorMatcher HeadHas(const char* property, Getter get, Expected expected)
{
  // Failed has to come first: AllOf stops at the first mismatch, so the getter never dereferences
  // the head of a success.
  return AllOf(testing::Property("Failed", &Error::Failed, true),
               ResultOf(
                 property, [get](const Error& error) { return get(*error.Head()); }, expected));
}

} // namespace

ErrorMatcher Succeeds()
{
  return FailsWith(0);
}

ErrorMatcher FailsWith(uint32_t code)
{
  return testing::Property("Code", &Error::Code, code);
}

ErrorMatcher FailsWith(Common::CodedMessage message)
{
  // A key without a text gives null, and the matcher then expects an empty text.
  const char16_t* text = Common::GetMessageText(message.Key);
  const auto textOf = [](const Common::ErrorRecord& head) { return Common::ToUtf8(head.Text()); };
  return AllOf(FailsWith(message.Code), HeadHas("text", textOf, Common::ToUtf8(text ? text : u"")));
}

ErrorMatcher RaisedAt(const char* function, uint32_t line)
{
  const auto functionOf = [](const Common::ErrorRecord& head) { return head.Location.Function; };
  const auto lineOf = [](const Common::ErrorRecord& head) { return head.Location.Line; };
  // StrEq compares the characters rather than the pointers, and a null function name simply does
  // not match.
  const ErrorMatcher inFunction = HeadHas("function", functionOf, testing::StrEq(function));
  return line == 0 ? inFunction : ErrorMatcher(AllOf(inFunction, HeadHas("line", lineOf, line)));
}

ErrorMatcher HasParam(const char* name, const std::string& value)
{
  // Keeps only the pointer to the name, which must outlive the matcher. A missing parameter yields
  // a phrase that shows up in the failure message.
  const auto valueOf = [name](const Common::ErrorRecord& head) -> std::string {
    const char* ansi = head.AnsiParam(name);
    const char16_t* wide = head.WideParam(name);
    return ansi ? ansi : wide ? Common::ToUtf8(wide) : "(no such parameter)";
  };
  return HeadHas(name, valueOf, value);
}

ErrorMatcher Says(const std::string& part)
{
  const auto texts = [](const Error& error) {
    std::string all;
    // The line break after each text keeps a part from matching across two records.
    for (const Common::ErrorRecord* record = error.Head(); record; record = record->Next)
      all += Common::ToUtf8(record->Text()) + '\n';
    return all;
  };
  return ResultOf("the texts", texts, testing::HasSubstr(part));
}

ErrorMatcher Because(const ErrorMatcher& reason)
{
  return testing::Property("Reason", &Error::Reason, reason);
}

ErrorMatcher Because(int errorNumber)
{
  const auto numberOf = [](const Common::ErrorRecord& head) { return static_cast<int>(head.NumberParam("code")); };
  // Applies to the direct reason only, not to deeper ones.
  return Because(AllOf(FailsWith(Common::POSIX_ERROR), HeadHas("errno", numberOf, errorNumber)));
}

Error ThrownBy(const std::function<void()>& action)
{
  try
  {
    // Only Common::Error is caught; any other exception goes on to the caller.
    action();
    return {};
  }
  catch (const Error& error)
  {
    return error;
  }
}

} // namespace Testing
