#include "connection.h"

#include <common/bytes.h>
#include <common/source_unit.h>

namespace Network
{
namespace
{

constexpr Common::SourceUnit Unit{"core/network/connect"};

} // namespace

Connection::Connection(std::unique_ptr<StreamSocket> socket) : SocketObject(std::move(socket))
{
  HasSocket(19);
}

bool Connection::HasSocket(int assertionLine) const
{
  return Unit.Assert(SocketObject != nullptr, "SocketObject != 0", assertionLine);
}

bool Connection::SetNoDelay(bool on)
{
  return HasSocket(29) && SocketObject->SetNoDelay(on);
}

bool Connection::Send(Common::ByteView body)
{
  const auto length = Common::Pack(static_cast<uint32_t>(body.size()));
  return HasSocket(36) && SocketObject->Write(length.data(), length.size(), body.data(), body.size(), nullptr, 0);
}

uint64_t Connection::ReceiveMessage(std::span<uint8_t> buffer)
{
  if (!HasSocket(44))
    return 0;
  // The peer chose the length, so nothing is allocated by it.
  for (uint8_t skipped[4096]; BytesLeft != 0;)
  {
    const uint64_t wanted = std::min<uint64_t>(BytesLeft, sizeof skipped);
    if (Read(skipped) != wanted)
      return 0;
  }

  uint8_t length[sizeof(uint32_t)];
  if (SocketObject->Read(length, sizeof length, nullptr, 0, false) != sizeof length)
    return 0;
  BytesLeft = Common::ByteReader(length).Read<uint32_t>();
  return Read(buffer);
}

uint64_t Connection::Read(std::span<uint8_t> buffer)
{
  const uint64_t wanted = std::min<uint64_t>(BytesLeft, buffer.size());
  if (!HasSocket(63) || wanted == 0)
    return 0;
  const uint64_t count = SocketObject->Read(buffer.data(), wanted, nullptr, 0, false);
  BytesLeft -= count;
  return count;
}

bool ReceiveCommand(Connection& connection, uint32_t& command, CommandBuffer& data)
{
  command = 0;
  data.clear();
  uint8_t header[2 * sizeof(uint16_t)];
  if (connection.ReceiveMessage(header) != sizeof header)
    return false;

  Common::ByteReader reader(header);
  const auto received = reader.Read<uint16_t>();
  data.resize(reader.Read<uint16_t>());
  if (connection.Read(data) != data.size())
  {
    data.clear();
    return false;
  }
  command = received;
  return true;
}

std::optional<CommandBuffer> ExchangeCommand(Connection& connection, ConnectionCommand command, Common::ByteView data)
{
  Common::ByteWriter body;
  body.Write<uint16_t>(command).Write<uint16_t>(data.size()).WriteBytes(data);
  uint32_t answered = 0;
  CommandBuffer reply;
  if (!connection.Send(body.View()) || !ReceiveCommand(connection, answered, reply) || answered != command)
    return std::nullopt;
  return reply;
}

} // namespace Network
