// Matchers for errors, and the safe assertions that a test provoked.
//
//   EXPECT_THAT(key->DeleteValue(u"x"), FailsWith(REG_VALUE_NOT_FOUND));
//   EXPECT_THAT(ThrownBy([&] { Connect(); }), AllOf(FailsWith(0x30412), RaisedAt("Connect", 120), Because(EPIPE)));
#pragma once

#include <common/error.h>

#include <gmock/gmock.h>

#include <functional>

namespace Common
{

void PrintTo(const Error& error, std::ostream* out);

} // namespace Common

namespace Testing
{

using ErrorMatcher = testing::Matcher<const Common::Error&>;

ErrorMatcher Succeeds();
ErrorMatcher FailsWith(uint32_t code);
/// The code, and the text of the message's key.
ErrorMatcher FailsWith(Common::CodedMessage message);
/// Line 0 stands for any.
ErrorMatcher RaisedAt(const char* function, uint32_t line = 0);
/// The outer record has this narrow parameter, or this wide one in UTF-8.
ErrorMatcher HasParam(const char* name, const std::string& value);
ErrorMatcher Because(const ErrorMatcher& reason);
/// Some record of the chain has a text that holds `part`.
ErrorMatcher Says(const std::string& part);
/// The reason is this errno value.
ErrorMatcher Because(int errorNumber);

/// The error that `action` throws, or success.
Common::Error ThrownBy(const std::function<void()>& action);

/// The messages of the safe assertions that failed, on any thread, since the last call. A test that leaves any
/// untaken fails.
std::vector<std::string> TakeAssertions();

} // namespace Testing
