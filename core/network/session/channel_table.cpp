/*
 * Numbers the channels of a session and finds them by either side's number. Add enters a channel
 * under our number, Bind adds the peer's once it is known, and Remove drops both. One lock covers
 * both maps, and the weak references in them keep no channel alive.
 */
#include "channel_table.h"

#include "session_thread.h"

namespace Network
{

std::unique_ptr<ChannelProxy> ChannelTable::Add(const std::shared_ptr<SessionImpl>& session)
{
  // Declared first, so that an exception destroys it with the lock released.
  std::unique_ptr<ChannelProxy> proxy;
  const Common::ScopedLock lock(ChannelsLock);
  if (Stopped || !SessionUnit.Assert(LastId + 1 != MaxChannelID, "id != Network::MaxChannelID"))
    return nullptr;
  proxy = std::make_unique<ChannelProxy>(++LastId, session);
  LocalChannels.emplace(LastId, proxy->GetChannel());
  return proxy;
}

bool ChannelTable::Bind(Channel& channel, ChannelID remoteId)
{
  const Common::ScopedLock lock(ChannelsLock);
  const auto local = LocalChannels.find(channel.GetId());
  // Removed in the meantime, which is no error; binding it now would leave an entry that Remove no
  // longer clears.
  if (local == LocalChannels.end())
    return true;
  if (!ChannelUnit.Assert(channel.GetRemoteId() == 0, "!RemoteId") ||
      !SessionUnit.Assert(RemoteChannels.emplace(remoteId, local->second).second, "p.second"))
    return false;
  channel.SetRemoteId(remoteId);
  return true;
}

std::shared_ptr<Channel> ChannelTable::Find(const Map& channels, ChannelID id) const
{
  const Common::ScopedLock lock(ChannelsLock);
  const auto found = channels.find(id);
  // Null also when the channel is already being destroyed.
  return found == channels.end() ? nullptr : found->second.lock();
}

std::shared_ptr<Channel> ChannelTable::FindFirst() const
{
  const Common::ScopedLock lock(ChannelsLock);
  return LocalChannels.empty() ? nullptr : LocalChannels.begin()->second.lock();
}

bool ChannelTable::Remove(const Channel& channel)
{
  const Common::ScopedLock lock(ChannelsLock);
  if (LocalChannels.erase(channel.GetId()) == 0)
    return false;
  RemoteChannels.erase(channel.GetRemoteId());
  return true;
}

bool ChannelTable::Stop()
{
  const Common::ScopedLock lock(ChannelsLock);
  // Set under the lock that Add holds while it checks, so no channel joins after this returns.
  return !Stopped.exchange(true);
}

} // namespace Network
