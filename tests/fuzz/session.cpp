// A session takes any bytes from its peer, and ends with all of its channels.
#include "require.h"
#include "scripted_stream.h"

#include <network/session.h>

#include <common/bytes.h>
#include <common/event.h>

namespace
{

using Stream = std::unique_ptr<Network::StreamSocket>;

/// Holds the input back until it is opened.
class Script final : public ScriptedStream
{
public:
  Script(Common::ByteView input, Common::Event& opened, Common::Event& dropped)
    : ScriptedStream(input), Opened(opened), Dropped(dropped)
  {}
  ~Script() override { Dropped.Set(); }

  uint64_t Read(void* data, uint64_t size, void*, uint64_t, bool) override
  {
    Opened.Wait();
    return ScriptedStream::Read(data, size, nullptr, 0, false);
  }

private:
  Common::Event& Opened;
  Common::Event& Dropped;
};

/// The first byte of the open data chooses what becomes of a channel.
struct Listener final : Network::Session::OpenListener
{
  void OnChannelOpened(Network::Session* session, Stream& channel, const void* data, uint64_t size) override
  {
    const auto choice = Common::ByteReader(Common::AsBytes(data, size)).Read<uint8_t>();
    if (choice & 1)
      channel->Write(data, size, nullptr, 0, nullptr, 0);
    if (choice & 2)
      channel->Shutdown();
    if (choice == 0xFF)
      session->Stop();
    if (!(choice & 4))
      Channels.push_back(std::move(channel));
  }

  std::vector<Stream> Channels;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Common::Event opened(true, false);
  Common::Event dropped(true, false);
  Listener listener;
  const auto session = Network::CreateSession(std::make_unique<Script>(Common::AsBytes(data, size), opened, dropped),
                                              &listener, {}, Network::CreateDefaultBufferAllocator());

  // Channels 1 to 3 wait for a reply: one as it is, one with a queued write, and one that is gone.
  listener.Channels.push_back(session->OpenChannel(nullptr, 0, false));
  listener.Channels.push_back(session->OpenChannel(nullptr, 0, false));
  listener.Channels.back()->Write("queued", 6, nullptr, 0, nullptr, 0);
  session->OpenChannel(nullptr, 0, false).reset();
  opened.Set();
  dropped.Wait();
  Require(!session->SendNop(), "the session ends with its stream");

  Common::Bytes room(size + 1);
  uint64_t total = 0;
  for (const Stream& channel : listener.Channels)
    total += channel->Read(room.data(), room.size(), nullptr, 0, false);
  Require(total <= size, "no more is read than was sent");
  return 0;
}
