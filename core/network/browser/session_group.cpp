/*
 * Opens channels on one shared session and swaps that session for another, moving the OnEmpty
 * subscription along with it.
 */
#include "session_group.h"

#include <common/source_unit.h>

namespace Network
{
namespace
{

constexpr Common::SourceUnit Unit{"core/network/computer"};

} // namespace

std::unique_ptr<StreamSocket> SessionGroupElement::OpenChannel(Common::ByteView pairs)
{
  if (Expired)
    return nullptr;
  auto channel = Current->OpenChannel(pairs.data(), pairs.size(), false);
  // A session that ended before we subscribed has never called OnEmpty.
  if (!channel)
    Expired = true;
  return channel;
}

std::shared_ptr<Session> SessionGroupElement::SetSession(std::shared_ptr<Session> session)
{
  // Only an expired session may be replaced; null is accepted at any time.
  Unit.Assert(!session || Expired, "!element.GetSession()");
  if (Current)
    Current->RemoveOnEmptyCallback(this);
  // After the swap, `session` holds the previous one for the caller to release.
  Current.swap(session);
  // Set before subscribing, so that an OnEmpty arriving right afterwards is not overwritten.
  Expired = !Current;
  if (Current)
    Current->AddOnEmptyCallback(this);
  return session;
}

} // namespace Network
