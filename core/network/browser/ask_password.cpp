/*
 * Keeps one credentials callback per thread, installed for the lifetime of a scoped object, and
 * calls the current one when a record needs a login.
 */
#include "directory.h"

#include <common/tls.h>

namespace Network
{
namespace
{

using CredentialsCallback = ScopedCredentialsCallback::Callback;

/// Holds the address of each thread's callback.
Common::ThreadLocalSlot& CredentialsSlot()
{
  static Common::ThreadLocalSlot slot(0);
  return slot;
}

} // namespace

ScopedCredentialsCallback::ScopedCredentialsCallback(Callback callback)
  : Installed(std::move(callback)), Previous(CredentialsSlot().GetThreadLocalValue())
{
  // The slot gets the address of the member, not a copy, so this object has to stay where it is
  // until it is destroyed. An empty callback stores 0, which hides an outer scope's callback from
  // AskPassword.
  CredentialsSlot().SetThreadLocalValue(Installed ? reinterpret_cast<uintptr_t>(&Installed) : 0);
}

ScopedCredentialsCallback::~ScopedCredentialsCallback()
{
  // Scopes nest because each puts back what it found, so they must end in reverse order, on the
  // thread that made them.
  CredentialsSlot().SetThreadLocalValue(Previous);
}

Common::Error AskPassword(const std::shared_ptr<ComputerRecord>& record)
{
  const auto* callback = reinterpret_cast<const CredentialsCallback*>(CredentialsSlot().GetThreadLocalValue());
  if (!callback)
    return {NO_CREDENTIALS_CALLBACK, BrowserUnit.At(568)};

  ComputerSubdir directory(record, ComputerBrowserPrivateData::ObtainOwner(record));
  if (!(*callback)(&directory, record->GetCredentials().UserName.c_str()))
    return {NO_CREDENTIALS_GIVEN, BrowserUnit.At(600)};
  return {};
}

} // namespace Network
