#include <common/message.h>

#include <host/resource.h>
#include <host/text_bundle.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

namespace Common
{
namespace
{

/// Null until the host has delivered a table, and never again after that.
constinit std::atomic<const MessageTable*> CurrentTable = nullptr;

void OnLanguageChanged()
{
  const MessageTable* table = vex_text_bundle_get_text();
  if (!table || table->Signature != MESSAGE_TABLE_SIGNATURE)
    std::abort();
  CurrentTable.store(table, std::memory_order_release);
}

struct MessageTableSubscription
{
  ~MessageTableSubscription() { ResourceApi::UnsubscribeLanguageEvents(OnLanguageChanged); }
};

const MessageTable* SubscribeForTable()
{
  const int savedErrno = errno;
  try
  {
    ResourceApi::SubscribeLanguageEvents(OnLanguageChanged);
  }
  catch (const std::bad_alloc&)
  {
    // The first error of a process may be the one that tells of no memory. It goes without text; the next asks again.
  }
  static const MessageTableSubscription subscription;
  errno = savedErrno;
  return CurrentTable.load(std::memory_order_acquire);
}

} // namespace

const char16_t* GetMessageText(MessageKey key)
{
  const MessageTable* table = CurrentTable.load(std::memory_order_acquire);
  if (!table)
    table = SubscribeForTable();
  if (!table)
    return nullptr;
  const uint32_t* slot = reinterpret_cast<const uint32_t*>(table) + static_cast<uint32_t>(key);
  return reinterpret_cast<const char16_t*>(reinterpret_cast<const char*>(slot) + *slot);
}

bool IsMessageTableText(const void* text)
{
  const MessageTable* table = CurrentTable.load(std::memory_order_acquire);
  // An address below the table wraps to a huge distance.
  return table && reinterpret_cast<uintptr_t>(text) - reinterpret_cast<uintptr_t>(table) < table->Size;
}

} // namespace Common
