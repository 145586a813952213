// The sockets of discovery: one for UDP on all interfaces, and one that hears when this computer's addresses change.
#pragma once

#include <network/browser_config.h>
#include <network/multiplexer.h>
#include <network/udp_socket.h>

#include <set>

namespace Network
{

/// A derived class calls Suspend in its own destructor. Failures are passed over: discovery makes do with what works.
class BrowseServerBase : public ComputerBrowserConfig, public AsyncMultiplexer
{
public:
  explicit BrowseServerBase(const ComputerBrowserConfig& config) : ComputerBrowserConfig(config) {}
  ~BrowseServerBase() override { RemoveAll(); }

protected:
  /// These run on the multiplexer's thread.
  virtual void OnDatagram(const void* data, uint64_t size, const SocketAddress& from, const PacketAddress& to) = 0;
  virtual void OnAddressListChange() { RefreshInterfaces(); }

  /// These are for the multiplexer's thread, or for another while that is suspended.
  void InitSockets();
  bool BindIPv6(uint32_t port);
  bool BindIPv4(uint32_t port);
  /// These join the groups of their family on the interfaces there are now, and leave them on those that are gone.
  /// Where none can be joined, a group is joined on the interface that the kernel routes it through. A join that
  /// fails is traced, and tried again at the next change.
  void JoinGroupsIPv6();
  void JoinGroupsIPv4();
  void RefreshInterfaces();

  /// Any thread may send, under the browser lock.
  void SendTo(Common::ByteView datagram, const SocketAddress& address);
  void SendToAllInterfaces(Common::ByteView datagram, uint32_t port);

private:
  struct SocketType final : UDPInterfaceSocket
  {
    explicit SocketType(BrowseServerBase& owner) : Owner(owner) {}

    void OnDatagram(const void* data, uint64_t size, const SocketAddress& from, const PacketAddress& to) override
    {
      Owner.OnDatagram(data, size, from, to);
    }

    BrowseServerBase& Owner;
  };

  struct AddressListChangeSocketType final : AddressListChangeSocket
  {
    explicit AddressListChangeSocketType(BrowseServerBase& owner) : Owner(owner) {}

    void OnEvent() override
    {
      Drain();
      Owner.OnAddressListChange();
    }

    BrowseServerBase& Owner;
  };

  /// One group joined on one interface.
  struct Membership
  {
    size_t Group = 0;       ///< In MulticastGroups.
    uint32_t Interface = 0; ///< The kernel's index.

    auto operator<=>(const Membership&) const = default;
  };

  bool Bind(const SocketAddress& address);
  void UpdateMemberships(uint16_t family);
  bool Join(const Membership& membership);
  bool SetMembership(const Membership& membership, bool join);
  bool SelectInterface(const MulticastGroup& group, const InterfaceRecord* interface, const SocketAddress& address);

  std::vector<InterfaceRecord> Interfaces; ///< Replaced under the browser lock.
  AddressListChangeSocketType AddressWatch{*this};
  SocketType BrowseSocket{*this};
  std::set<Membership> Memberships; ///< Those that BrowseSocket holds.
};

} // namespace Network
