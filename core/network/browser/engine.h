// The discovery engine: asks for agents, records their replies, and tells the browsers that share it.
#pragma once

#include "browse_messages.h"
#include "browse_server.h"

#include <common/thread.h>

#include <deque>
#include <set>

namespace Network
{

/// As strcmp: by family, then by host. Ports do not count.
int CompareSocketAddresses(const SocketAddress& a, const SocketAddress& b);

/// Any thread may call any operation, and none may hold the browser lock unless that is said. The multiplexer's thread
/// never owns the engine, so whoever destroys it can wait for that thread.
class ComputerBrowserPrivateData final : BrowseServerBase,
                                         public std::enable_shared_from_this<ComputerBrowserPrivateData>
{
public:
  /// An engine without sockets.
  explicit ComputerBrowserPrivateData(const ComputerBrowserConfig& config = {}) : BrowseServerBase(config) {}
  ~ComputerBrowserPrivateData() override { Suspend(); }

  /// An engine that listens. That cannot begin in the constructor, since each record points back at its owner.
  static std::shared_ptr<ComputerBrowserPrivateData> Start(const ComputerBrowserConfig& config);
  /// The record's engine, or else a new one without sockets that holds nothing but the record.
  static std::shared_ptr<ComputerBrowserPrivateData> ObtainOwner(const std::shared_ptr<ComputerRecord>& record);

  void SetServiceId(uint16_t componentId);
  void StartBrowsing(uint32_t repeats);
  void AddTarget(const SocketAddress& address);
  void AddWaiter(const SocketAddress& address, Common::Event* event);
  void RemoveWaiter(const SocketAddress& address);

  std::shared_ptr<ComputerRecord> FindByAddress(const SocketAddress& address) const;
  /// The first computer that has an address and comes after `previous`, which may be null.
  std::shared_ptr<ComputerRecord> FindAvailable(const ComputerRecord* previous) const;

  void EnableNotification(ComputerBrowser& browser, NotificationCallback* callback);
  void RearmNotification(ComputerBrowser& browser);
  /// Re-arms the browser whose callback is running, unless it has withdrawn.
  void RearmDelivering();

  void OnDatagram(const void* data, uint64_t size, const SocketAddress& from, const PacketAddress& to) override;

private:
  struct ByHost
  {
    bool operator()(const SocketAddress& a, const SocketAddress& b) const { return CompareSocketAddresses(a, b) < 0; }
  };

  struct ByName
  {
    bool operator()(const ComputerKey& a, const ComputerKey& b) const { return CompareComputerRecords(a, b) < 0; }
  };

  void OpenSockets();
  void JoinGroups();
  void OnTimer() override;
  void OnAddressListChange() override;
  /// The form in which a sender at this address appears.
  SocketAddress AsSender(SocketAddress address) const;

  // These need the browser lock.
  const std::shared_ptr<ComputerRecord>& ObtainRecord(const ComputerKey& key);
  ComputerRecord& RecordSender(const ComputerKey& key, const SocketAddress& address);
  void QueueNotification();
  void WakeNotificationThread();
  void StopNotifications();
  void DeliverNotification();

  void NotificationLoop();

  // Fixed before the engine is shared.
  bool SocketIsIPv6 = false;
  bool JoinedIPv6 = false;
  bool JoinedIPv4 = false;

  // The browser lock guards the rest.
  std::map<ComputerKey, std::shared_ptr<ComputerRecord>, ByName> Computers; ///< Each key points into its record.
  /// Each address is the key of the one record that has it.
  struct AddressOwner
  {
    std::shared_ptr<ComputerRecord> Record;
    std::list<SocketAddress>::iterator Stored; ///< In the record's Addresses.
  };

  std::map<SocketAddress, AddressOwner, ByHost> ComputersByAddress;
  std::set<SocketAddress, ByHost> ExtraTargets;
  std::map<SocketAddress, Common::Event*, ByHost> Waiters;
  uint16_t ServiceId = 0;
  uint32_t RepeatCounter = 0;
  bool BrowsingEnabled = false;

  uint32_t NotifyingBrowsers = 0;
  std::deque<ComputerBrowser*> Listeners; ///< A browser is in at most one of these two. The oldest is first.
  std::deque<ComputerBrowser*> PendingNotifications;
  ComputerBrowser* Delivering = nullptr;
  bool StopNotify = false;
  std::shared_ptr<Common::Thread> NotifyThread; ///< Shared with those who wait for it.
  Common::Event NotifyEvent{false, false};
};

} // namespace Network
