// The messages of the handshake, which runs on a bare stream before there is any session. See docs/formats.md.
#pragma once

#include <network/stream_socket.h>

#include <optional>

namespace Network
{

/// Sends and receives messages: a length, and that many bytes. A broken stream shows as false or a short count.
class Connection
{
public:
  explicit Connection(std::unique_ptr<StreamSocket> socket);
  virtual ~Connection() = default;

  bool SetNoDelay(bool on);
  bool Send(Common::ByteView body);
  /// Skips what is left of the current message, and reads the start of the next.
  uint64_t ReceiveMessage(std::span<uint8_t> buffer);
  /// Reads on, but not beyond the end of the current message.
  uint64_t Read(std::span<uint8_t> buffer);

  /// Until Replace, any other operation is a safe assertion.
  std::unique_ptr<StreamSocket> Detach() { return std::move(SocketObject); }
  void Replace(std::unique_ptr<StreamSocket> socket) { SocketObject = std::move(socket); }

private:
  bool HasSocket(int assertionLine) const;

  uint64_t BytesLeft = 0;
  std::unique_ptr<StreamSocket> SocketObject;
};

enum ConnectionCommand : uint16_t
{
  COMMAND_CONNECT = 0,
  COMMAND_AUTHENTICATION_STEP = 1,
  COMMAND_ENCRYPTION_QUERY = 2,
  COMMAND_OPTION_EXCHANGE = 4,
};

inline constexpr size_t MaxCommandDataSize = 0xFFFF;

using CommandBuffer = Common::Bytes;

/// A failure leaves command 0 and no data.
bool ReceiveCommand(Connection& connection, uint32_t& command, CommandBuffer& data);

/// Sends a command with at most MaxCommandDataSize bytes. Gives the data of the reply, if that is the same command.
std::optional<CommandBuffer> ExchangeCommand(Connection& connection, ConnectionCommand command, Common::ByteView data);

} // namespace Network
