// A channel as its user sees it: a stream whose destruction closes the channel.
#pragma once

#include "channel.h"

namespace Network
{

class ChannelProxy final : public StreamSocket
{
public:
  ChannelProxy(ChannelID id, std::shared_ptr<SessionImpl> session)
    : Target(std::make_shared<Channel>(id, std::move(session)))
  {}
  ~ChannelProxy() override { Target->PrepareForDestroy(); }

  /// The reference keeps the channel for a call that the proxy's destruction, on another thread, cuts short.
  std::shared_ptr<Channel> GetChannel() const { return Target; }

  bool SetNoDelay(bool) override { return true; }
  bool SetKeepAlive() override { return true; }

  bool Write(const void* data1, uint64_t size1, const void* data2, uint64_t size2, const void* data3,
             uint64_t size3) override
  {
    using Common::AsBytes;
    return GetChannel()->Write({{AsBytes(data1, size1), AsBytes(data2, size2), AsBytes(data3, size3)}});
  }

  uint64_t Read(void* data1, uint64_t size1, void* data2, uint64_t size2, bool allowPartial) override
  {
    const std::span first(static_cast<uint8_t*>(data1), size1);
    const std::span second(static_cast<uint8_t*>(data2), size2);
    return GetChannel()->Read({first, second}, allowPartial);
  }

  bool InterruptRead() override { return Target->InterruptRead(); }
  void Shutdown() override { Target->Shutdown(); }
  void Serialize(Common::Bytes&, std::unique_ptr<SocketDescriptor>&) override {}
  Socket* GetSocket() override { return Target->GetSocket(); }
  uint32_t QueryTransport() override { return Target->QueryTransport(); }

private:
  const std::shared_ptr<Channel> Target;
};

} // namespace Network
