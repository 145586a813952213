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

/// Rebuilds a chain with its codes, sites, texts and parameters. Any bytes are safe: reading ends before the first
/// record that is cut or malformed, and bytes without a whole record give success.
void DeserializeError(Error& error, const uint8_t* bytes, uint32_t length);

/// A copy of `text` that lasts as long as the process; equal texts share one. Any thread may call it.
const char* InternString(const char* text);

} // namespace Common
