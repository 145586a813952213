// The agent's side of one connection. It is not told whether the client starts, keeps or drops TLS: it looks at the
// bytes, so its events say what really was on the wire.
#include "agent.h"

#include <common/bytes.h>

#include <netinet/in.h>
#include <netinet/tcp.h>

namespace Testing
{
namespace
{

using Common::Bytes;
using Common::ByteView;

/// Thrown to end the connection.
struct HangUp
{};

std::string ToHex(ByteView bytes)
{
  std::string text;
  for (const uint8_t byte : bytes)
    text += {"0123456789abcdef"[byte >> 4], "0123456789abcdef"[byte & 15]};
  return text;
}

// Run drives one conversation on one thread. Each received byte passes through Read, which throws
// HangUp once the client is gone, so the loops need no check of their own for a lost connection.
class Conversation
{
public:
  Conversation(int socket, const AgentSettings& settings, SSL_CTX* context)
    : Socket(socket), Settings(settings), Context(context)
  {}

  void Run(bool isPipe)
  {
    // These four bytes come ahead of any TLS. Tls is still empty here, so Read takes them from the
    // bare socket.
    Report(isPipe ? "pipe " + ToHex(Read(4)) : "tcp");
    const uint16_t component = AnswerHandshake();
    FollowClient();
    Report(Tls ? "encrypted" : "plain");
    if (component == RawComponent || component == RawGuardedComponent)
      EchoBytes();
    else
      EchoChannels();
  }

  std::string Events;

private:
  /// Returns the component, once a request for it was accepted.
  uint16_t AnswerHandshake()
  {
    // Stays 0 if no connect request of at least 9 bytes arrives, and Run then goes on to channels.
    uint16_t component = 0;
    while (true)
    {
      // Looked at before each message, so a client may begin TLS between any two messages of the
      // handshake.
      FollowClient();
      const Bytes body = Read(ReadNumber<uint32_t>());
      Common::ByteReader reader(body);
      const auto command = reader.Read<uint16_t>();
      const ByteView data = reader.ReadBytes(reader.Read<uint16_t>());
      const char* const names[] = {"connect ", "step ", "query ", "unknown ", "options "};
      // The test for a command above 4 comes before the lookup, which would otherwise run past the
      // end of names. A malformed message is reported and still answered.
      Report((reader.Failed() || reader.Remaining() || command > 4 ? "malformed " : names[command]) + ToHex(data));

      // The component is stored low byte first at offsets 7 and 8: 01 80 there gives 0x8001,
      // EchoComponent.
      if (command == 0 && data.size() >= 9)
        component = data[7] | data[8] << 8;
      const Bytes answer = command == 4   ? Settings.Options
                           : command == 2 ? Settings.Encryption
                                          : Settings.Answer(command, data);
      Common::ByteWriter message;
      // The leading length counts the command, the data size and the data, but not itself. The
      // default options answer of 2 bytes is sent with length 6, command 4 and size 2, 10 bytes in
      // all.
      message.Write<uint32_t>(4 + answer.size()).Write<uint16_t>(command).Write<uint16_t>(answer.size());
      Write(message.WriteBytes(answer).View());
      // Only an answer to a connect or a step can end the handshake, when its first byte is 0 or
      // 3. Any other first byte, or an empty answer, keeps the loop waiting for the next message.
      if (command <= 1 && !answer.empty() && (answer[0] == 0 || answer[0] == 3))
        return component;
    }
  }

  void EchoBytes()
  {
    // Reading one byte at a time echoes whatever has come, without waiting for more. HangUp is the
    // only way out.
    while (true)
      Write(Read(1));
  }

  /// Gives each channel the client's own number, so that most frames can go back as they came.
  void EchoChannels()
  {
    enum : uint16_t
    {
      Stop = 1,
      Open = 2,
      OpenReply = 3,
      Shutdown = 4,
      Data = 6,
    };
    // A frame is a 16-bit type, a 32-bit length and the payload. Stop ends the loop before any
    // length is read, and frames of a type not handled below are read whole and dropped.
    for (uint16_t type; (type = ReadNumber<uint16_t>()) != Stop;)
    {
      const Bytes payload = Read(ReadNumber<uint32_t>());
      Common::ByteReader reader(payload);
      const auto channel = reader.Read<uint32_t>();
      if (type == Open)
      {
        Report("channel " + ToHex(reader.ReadRest()));
        // The 8 is the size of the two channel numbers that follow.
        Write(Common::Pack(OpenReply, uint32_t{8}, channel, channel));
      }
      if (type == Data || type == Shutdown)
        Write(Common::ByteWriter().Write<uint16_t>(type).Write<uint32_t>(payload.size()).WriteBytes(payload).View());
    }
  }

  /// Starts, keeps or drops TLS, by the record that comes next.
  void FollowClient()
  {
    // Peeking leaves the bytes in the socket for SSL_accept or Read.
    uint8_t next[2] = {};
    if (recv(Socket, next, 1, MSG_PEEK) != 1)
      throw HangUp();
    // TLS record types run from 21 (alert) over 22 (handshake) to 23 (application data). The
    // second byte is awaited only if the first one fits, so a plain client that has sent a single
    // other byte is not held up.
    const bool isRecord = next[0] >= SSL3_RT_ALERT && next[0] <= SSL3_RT_APPLICATION_DATA &&
                          recv(Socket, next, 2, MSG_PEEK | MSG_WAITALL) == 2 && next[1] == SSL3_VERSION_MAJOR;
    if (!isRecord)
      return Tls.reset();
    // An alert or application data belongs to the session in use, which stays. A handshake record
    // always starts a new session.
    if (next[0] != SSL3_RT_HANDSHAKE)
      return;

    Report("hello");
    Tls.reset(SSL_new(Context));
    SSL_set_fd(Tls.get(), Socket);
    if (SSL_accept(Tls.get()) != 1)
      throw HangUp();
    Report(std::string("TLS ") + SSL_get_cipher_name(Tls.get()));
    // Looks again after the handshake, because the client may go on in plain text. This waits for
    // its next byte.
    FollowClient();
  }

  Bytes Read(size_t size)
  {
    Bytes bytes(size);
    // Both calls may deliver less than was asked for, hence the loop. Size 0 returns at once and
    // leaves the socket alone.
    for (size_t done = 0; done < size;)
    {
      const ssize_t count = Tls ? SSL_read(Tls.get(), &bytes[done], static_cast<int>(size - done))
                                : recv(Socket, &bytes[done], size - done, 0);
      if (count <= 0)
        throw HangUp();
      done += count;
    }
    return bytes;
  }

  template <typename T>
  T ReadNumber()
  {
    const Bytes bytes = Read(sizeof(T));
    return Common::ByteReader(bytes).Read<T>();
  }

  /// A failure shows at the next read, after whatever the client had still sent.
  void Write(ByteView bytes)
  {
    if (Tls)
      SSL_write(Tls.get(), bytes.data(), static_cast<int>(bytes.size()));
    else
      send(Socket, bytes.data(), bytes.size(), 0);
  }

  void Report(const std::string& event)
  {
    // Recorded before OnEvent is asked, so the event at which the agent hangs up is still in the
    // list.
    Events += (Events.empty() ? "" : ", ") + event;
    if (!Settings.OnEvent(event))
      throw HangUp();
  }

  const int Socket;
  const AgentSettings& Settings;
  SSL_CTX* const Context;
  // Empty while the connection is plain. Read and Write choose their calls by it.
  Common::Owned<SSL, SSL_free> Tls;
};

} // namespace

std::string ServeConnection(int socket, bool isPipe, const AgentSettings& settings, SSL_CTX* tls)
{
  const int on = 1;
  // Sends small replies without delay. On a local socket the call fails, which does no harm.
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  Conversation conversation(socket, settings, tls);
  try
  {
    conversation.Run(isPipe);
  }
  catch (const HangUp&)
  {}
  return conversation.Events;
}

} // namespace Testing
