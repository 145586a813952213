// Any series of datagrams leaves each address with one computer, and a listing in strict order.
// The input is pieces of a byte that picks the sender, a byte of length and the datagram.
#include "require.h"

#include <browser/engine.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  using namespace Network;
  constexpr uint32_t senders = 4;
  constexpr uint16_t agentPort = 1;
  const auto addressOf = [](uint32_t sender) { return MakeAddress(in_addr{sender}, agentPort); };

  ComputerBrowserConfig config;
  config.ServerUDPPort = agentPort;
  const auto engine = std::make_shared<ComputerBrowserPrivateData>(config);
  for (Common::ByteReader input({data, size}); input.Remaining() > 0;)
  {
    const auto sender = input.Read<uint8_t>();
    const Common::ByteView piece = input.ReadBytes(input.Read<uint8_t>());
    // In a block of its own, a read beyond its end shows.
    const Common::Bytes datagram(piece.begin(), piece.end());
    engine->SetServiceId(sender / senders);
    engine->OnDatagram(datagram.data(), datagram.size(), addressOf(sender % senders), {});
  }

  size_t addresses = 0;
  std::shared_ptr<ComputerRecord> previous;
  while (const auto computer = engine->FindAvailable(previous.get()))
  {
    Require(!previous || CompareComputerRecords(previous->Key(), computer->Key()) < 0, "the listing is in order");
    for (const SocketAddress& address : computer->Addresses)
      Require(engine->FindByAddress(address) == computer, "a computer is found at its addresses");
    addresses += computer->Addresses.size();
    previous = computer;
  }
  for (uint32_t sender = 0; sender < senders; ++sender)
    addresses -= engine->FindByAddress(addressOf(sender)) != nullptr;
  Require(addresses == 0, "each address is listed once");
  return 0;
}
