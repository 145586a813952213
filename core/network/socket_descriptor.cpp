#include <network/stream_socket.h>

namespace Network
{
namespace
{

class SocketDescriptorDefault final : public SocketDescriptor
{
public:
  explicit SocketDescriptorDefault(Common::Descriptor descriptor) : Held(std::move(descriptor)) {}

  bool IsValid() const override { return Get() != INVALID_SOCKET; }
  uint32_t Get() const override { return Held.Get(); }
  uint32_t Release() override { return Held.Release(); }
  int32_t GetAsInt() const override { return Held.Get(); }

private:
  Common::Descriptor Held;
};

} // namespace

std::unique_ptr<SocketDescriptor> MakeSocketDescriptor(uint32_t descriptor)
{
  return std::make_unique<SocketDescriptorDefault>(Common::Descriptor(descriptor));
}

} // namespace Network
