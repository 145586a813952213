// The byte form in which an error chain travels to another process. See docs/formats.md.
#pragma once

#include <common/buffer.h>
#include <common/error.h>

#include <memory>

namespace Common
{

/// Appends the byte form of a chain, which may be empty. Stops where the buffer refuses more.
void WriteErrorChain(Buffer& buffer, const ErrorRecord* head);

std::unique_ptr<uint8_t[]> SerializeError(const Error& error, uint32_t& length);

/// Rebuilds a chain with its codes, sites, texts and parameters; each record keeps its own copy of its location's file
/// and function, which go with it. Any bytes are safe: reading ends before the first record that is cut or malformed,
/// and bytes without a whole record give success. Texts and wide values must be clean UTF-8, and the writer gives a
/// lone surrogate, which has no clean form, as U+FFFD.
void DeserializeError(Error& error, const uint8_t* bytes, uint32_t length);

/// A copy of `text` that lasts as long as the process; equal texts share one. Any thread may call it. Only for texts
/// that the process names itself: each new one stays until exit.
const char* InternString(const char* text);

} // namespace Common
