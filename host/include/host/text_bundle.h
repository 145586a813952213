// The host's text bundle, libvex_text_bundle: the wording of every message.
#pragma once

#include <cstdint>

/// The start of a table. Its 32-bit word number k, from 2 on, holds the distance in bytes from that word to the
/// NUL-terminated text of key k.
struct MessageTable
{
  uint32_t Size; ///< In bytes, texts included.
  uint32_t Signature;
};

/// The table of the current language, or null. Every table stays valid for the life of the process.
extern "C" const MessageTable* vex_text_bundle_get_text();
