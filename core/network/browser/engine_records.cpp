// What the engine makes of replies.
#include "engine.h"

#include <cstring>

namespace Network
{

int CompareSocketAddresses(const SocketAddress& a, const SocketAddress& b)
{
  const auto compare = [](auto left, auto right) { return (left > right) - (left < right); };
  const sa_family_t family = a.Storage.Any.sa_family;
  if (family != b.Storage.Any.sa_family)
    return compare(static_cast<int16_t>(family), static_cast<int16_t>(b.Storage.Any.sa_family));
  if (family == AF_INET)
    return compare(a.Storage.IPv4.sin_addr.s_addr, b.Storage.IPv4.sin_addr.s_addr);
  if (family == AF_INET6)
    return std::memcmp(&a.Storage.IPv6.sin6_addr, &b.Storage.IPv6.sin6_addr, sizeof(in6_addr));
  return 0;
}

void ComputerBrowserPrivateData::OnDatagram(const void* data, uint64_t size, const SocketAddress& from,
                                            const PacketAddress&)
{
  // Port 0 finds no agent, and only a raw socket sends from it.
  const uint16_t family = GetAddressFamily(from);
  if ((family != AF_INET && family != AF_INET6) || ServerUDPPort == 0 || GetAddressPort(from) != ServerUDPPort)
    return;
  const auto reply = BrowseReply::Parse(Common::AsBytes(data, size));
  if (!reply)
    return;
  SocketAddress address = from;
  SetAddressPort(address, reply->TcpPort);

  const Common::ScopedLock lock(BrowserLock);
  if (ServiceId != 0 && !reply->Lists(ServiceId))
    return;
  ComputerRecord& record = RecordSender({reply->Name, reply->ComputerId}, address);
  record.Capabilities = reply->Capabilities;
  record.Components = reply->GetComponents();
  QueueNotification();
}

/// Makes the address that computer's, and no other's. However many addresses a computer has, this costs the same.
ComputerRecord& ComputerBrowserPrivateData::RecordSender(const ComputerKey& key, const SocketAddress& address)
{
  AddressOwner& owner = ComputersByAddress[address];
  if (owner.Record)
  {
    if (owner.Record->Key() == key)
    {
      // The agent may have come back on another port.
      *owner.Stored = address;
      return *owner.Record;
    }
    owner.Record->Addresses.erase(owner.Stored);
  }

  owner.Record = ObtainRecord(key);
  owner.Stored = owner.Record->Addresses.insert(owner.Record->Addresses.end(), address);
  if (const auto waiter = Waiters.find(address); waiter != Waiters.end())
    waiter->second->Set();
  return *owner.Record;
}

const std::shared_ptr<ComputerRecord>& ComputerBrowserPrivateData::ObtainRecord(const ComputerKey& key)
{
  const auto next = Computers.lower_bound(key);
  if (next != Computers.end() && next->first == key)
    return next->second;
  const ComputerBrowserConfig& config = *this;
  const auto record = std::make_shared<ComputerRecord>(key, config, weak_from_this());
  return Computers.emplace_hint(next, record->Key(), record)->second;
}

std::shared_ptr<ComputerBrowserPrivateData>
ComputerBrowserPrivateData::ObtainOwner(const std::shared_ptr<ComputerRecord>& record)
{
  std::shared_ptr<ComputerBrowserPrivateData> engine;
  const Common::ScopedLock lock(BrowserLock);
  engine = record->Owner.lock();
  if (!engine)
  {
    engine = std::make_shared<ComputerBrowserPrivateData>();
    engine->Computers.emplace(record->Key(), record);
    record->Owner = engine;
  }
  return engine;
}

void ComputerBrowserPrivateData::AddWaiter(const SocketAddress& address, Common::Event* event)
{
  const Common::ScopedLock lock(BrowserLock);
  Waiters[AsSender(address)] = event;
}

void ComputerBrowserPrivateData::RemoveWaiter(const SocketAddress& address)
{
  const Common::ScopedLock lock(BrowserLock);
  Waiters.erase(AsSender(address));
}

std::shared_ptr<ComputerRecord> ComputerBrowserPrivateData::FindByAddress(const SocketAddress& address) const
{
  const Common::ScopedLock lock(BrowserLock);
  const auto found = ComputersByAddress.find(AsSender(address));
  return found != ComputersByAddress.end() ? found->second.Record : nullptr;
}

std::shared_ptr<ComputerRecord> ComputerBrowserPrivateData::FindAvailable(const ComputerRecord* previous) const
{
  const Common::ScopedLock lock(BrowserLock);
  const auto found = std::find_if(previous ? Computers.upper_bound(previous->Key()) : Computers.begin(),
                                  Computers.end(), [](const auto& entry) { return !entry.second->Addresses.empty(); });
  return found != Computers.end() ? found->second : nullptr;
}

} // namespace Network
