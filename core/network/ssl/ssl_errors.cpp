/*
 * Drains the calling thread's OpenSSL error queue into the runtime's error records or into trace
 * lines. RaiseSslError and TraceSslErrors go through TakeQueueEntry, which also yields file, line
 * and data, while GetSslErrors needs no more than the codes. Entries are removed as they are read,
 * so whichever of them runs first leaves nothing for the next.
 */
#include "ssl_utils.h"

#include <common/error_kind.h>

#include <openssl/err.h>

#include <optional>

#include <pthread.h>

namespace Network
{
namespace
{

constexpr Common::SourceUnit Unit{"core/network/ssl/ssl_utils"};

constexpr Common::ErrorKind<char, uint64_t, const char*, const char*, uint64_t, const char*> LibraryErrorRecord{
  "SSLErrorCode,ErrorString,File,Line,Data,$module"};

/// The pointers last until the queue is next written to.
struct QueueEntry
{
  unsigned long Code;
  char Text[256];
  const char* File;
  int Line;
  const char* Data;
};

std::optional<QueueEntry> TakeQueueEntry()
{
  QueueEntry entry{};
  int flags = 0;
  entry.Code = ERR_get_error_all(&entry.File, &entry.Line, nullptr, &entry.Data, &flags);
  if (entry.Code == 0)
    return std::nullopt;
  // Without this flag the data is not marked as printable text, and the callers format it as a
  // string.
  if (!(flags & ERR_TXT_STRING))
    entry.Data = "";
  ERR_error_string_n(entry.Code, entry.Text, sizeof(entry.Text));
  return entry;
}

} // namespace

Common::Error RaiseSslError(const Common::Error& error, const Common::Error& cause)
{
  Common::Error chain = Common::Error(error).AttachReason(cause);
  // The oldest entry comes out first and each new record takes the chain so far as its reason.
  // With A queued before B, the result reads B, A, `error`, `cause`.
  while (const auto entry = TakeQueueEntry())
  {
    chain = LibraryErrorRecord
              .Make(SSL_LIBRARY_ERROR, ERR_reason_error_string(entry->Code), entry->Code, entry->Text, entry->File,
                    entry->Line, entry->Data, Unit.Here())
              .AttachReason(chain);
  }
  Common::TraceError(LEVEL_DIAGNOSTIC, chain);
  return chain;
}

Common::Error GetSslErrors(const char* prefix)
{
  std::string lines;
  while (const unsigned long code = ERR_get_error())
  {
    char text[120];
    ERR_error_string_n(code, text, sizeof(text));
    lines.append(text).append("\n");
  }
  if (lines.empty())
    return {};
  return {SSL_LIBRARY_ERROR, (prefix + (": \n" + lines)).c_str(), Unit.Here()};
}

void TraceSslErrors()
{
  while (const auto entry = TakeQueueEntry())
  {
    char line[4096];
    BIO_snprintf(line, sizeof(line), "%p:%s:%s:%d:%s\n", reinterpret_cast<void*>(pthread_self()), entry->Text,
                 entry->File, entry->Line, entry->Data);
    Trace(LEVEL_DIAGNOSTIC, line, SSL_LIBRARY_ERROR);
  }
}

} // namespace Network
