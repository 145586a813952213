// The channels of a session under both of their numbers, and whether it still takes new ones.
#pragma once

#include "channel_proxy.h"

#include <map>

namespace Network
{

/// Any thread may call any operation. None calls out, so the table's lock may be taken under any other.
class ChannelTable
{
public:
  /// Makes a channel under the next number. Null when the table is stopped or the numbers are used up.
  std::unique_ptr<ChannelProxy> Add(const std::shared_ptr<SessionImpl>& session);

  /// Records the peer's number for a channel, unless that has left the table. Returns false, after an assertion, when
  /// either of the two is bound already.
  bool Bind(Channel& channel, ChannelID remoteId);

  std::shared_ptr<Channel> FindLocal(ChannelID id) const { return Find(LocalChannels, id); }
  std::shared_ptr<Channel> FindRemote(ChannelID remoteId) const { return Find(RemoteChannels, remoteId); }
  /// The one with the lowest number of ours.
  std::shared_ptr<Channel> FindFirst() const;
  bool IsEmpty() const { return !FindFirst(); }

  /// Returns whether the channel was still there, which is true for one caller only.
  bool Remove(const Channel& channel);

  /// Returns true for the first caller.
  bool Stop();
  bool IsStopped() const { return Stopped; }

private:
  /// A channel leaves the table before it dies.
  using Map = std::map<ChannelID, std::weak_ptr<Channel>>;

  std::shared_ptr<Channel> Find(const Map& channels, ChannelID id) const;

  mutable Common::Mutex ChannelsLock;
  Map LocalChannels;
  Map RemoteChannels;
  ChannelID LastId = 0;
  std::atomic<bool> Stopped = false;
};

} // namespace Network
