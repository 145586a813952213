// The engine's sockets, and when it asks.
#include "engine.h"

namespace Network
{
namespace
{

constexpr uint32_t RequestIntervalMs = 500;
constexpr uint32_t RequestsAfterAddressChange = 2;

} // namespace

std::shared_ptr<ComputerBrowserPrivateData> ComputerBrowserPrivateData::Start(const ComputerBrowserConfig& config)
{
  auto engine = std::make_shared<ComputerBrowserPrivateData>(config);
  if (config.ClientUDPPort != NO_UDP)
  {
    engine->Suspend();
    engine->InitSockets();
    engine->OpenSockets();
    engine->Resume();
  }
  return engine;
}

/// An IPv6 socket serves both families, so it comes first even at the price of the wanted port.
void ComputerBrowserPrivateData::OpenSockets()
{
  JoinedIPv6 = ClientUDPPort != 0 && BindIPv6(ClientUDPPort);
  SocketIsIPv6 = JoinedIPv6 || BindIPv6(0);
  JoinedIPv4 = !SocketIsIPv6 && ClientUDPPort != 0 && BindIPv4(ClientUDPPort);
  if (!SocketIsIPv6 && !JoinedIPv4)
    BindIPv4(0);
  JoinGroups();
}

void ComputerBrowserPrivateData::JoinGroups()
{
  if (JoinedIPv6)
    JoinGroupsIPv6();
  if (JoinedIPv4)
    JoinGroupsIPv4();
}

SocketAddress ComputerBrowserPrivateData::AsSender(SocketAddress address) const
{
  if (SocketIsIPv6)
    IPv4ToMapped(address);
  return address;
}

void ComputerBrowserPrivateData::SetServiceId(uint16_t componentId)
{
  const Common::ScopedLock lock(BrowserLock);
  ServiceId = componentId;
}

void ComputerBrowserPrivateData::AddTarget(const SocketAddress& address)
{
  const Common::ScopedLock lock(BrowserLock);
  ExtraTargets.insert(AsSender(address));
}

void ComputerBrowserPrivateData::StartBrowsing(uint32_t repeats)
{
  {
    const Common::ScopedLock lock(BrowserLock);
    BrowsingEnabled = true;
    RepeatCounter = repeats;
  }
  OnTimer();
}

void ComputerBrowserPrivateData::OnAddressListChange()
{
  BrowseServerBase::OnAddressListChange();
  JoinGroups();
  {
    const Common::ScopedLock lock(BrowserLock);
    if (!BrowsingEnabled)
      return;
    RepeatCounter = RequestsAfterAddressChange;
  }
  OnTimer();
}

void ComputerBrowserPrivateData::OnTimer()
{
  {
    const Common::ScopedLock lock(BrowserLock);
    if (RepeatCounter == 0)
      return;
    const auto request = MakeBrowseRequest(ServiceId);
    SendToAllInterfaces(request, ServerUDPPort);
    for (const SocketAddress& target : ExtraTargets)
    {
      if (!ComputersByAddress.contains(target))
        SendTo(request, target);
    }
    if (--RepeatCounter == 0)
      return;
  }
  // On a caller's thread this waits for the multiplexer's, which may already want the lock for the first reply.
  SetTimer(RequestIntervalMs);
}

} // namespace Network
