// The connect request, and the tokens that go back and forth until the agent has made up its mind.
#include "connect.h"

#include <common/bytes.h>
#include <common/owned.h>

#include <bit>

namespace Network
{
namespace
{

constexpr uint32_t NoMethod = 0;
/// The bytes in front of the pairs of a connect request, and in front of the token of a later step.
constexpr size_t RequestHeaderSize = 7;
constexpr size_t StepHeaderSize = 2;
/// Far more steps than any method takes, so that an agent that never decides cannot keep the client at it for ever.
constexpr uint32_t MaxAuthenticationSteps = 256;

enum ConnectStatus : uint8_t
{
  STATUS_ACCEPTED = 0,
  STATUS_CONTINUE = 1,
  STATUS_RENEGOTIATE = 3, ///< Accepted, and TLS starts anew.
  STATUS_PROTOCOL_UNAVAILABLE = 4,
};

struct ConnectReply
{
  bool Accepts() const { return Status == STATUS_ACCEPTED || Status == STATUS_RENEGOTIATE; }

  uint8_t Status;
  Common::Bytes Token;
};

/// Nothing when the reply is missing or malformed.
std::optional<ConnectReply> Ask(Connection& connection, ConnectionCommand command, Common::ByteView data)
{
  const auto reply = ExchangeCommand(connection, command, data);
  if (!reply)
    return std::nullopt;
  Common::ByteReader reader(*reply);
  const auto status = reader.Read<uint8_t>();
  const Common::ByteView token = reader.ReadBytes(reader.Read<uint16_t>());
  if (reader.Failed() || reader.Remaining() != 0)
    return std::nullopt;
  return ConnectReply{status, {token.begin(), token.end()}};
}

std::optional<ConnectReply> SendRequest(Connection& connection, Common::ByteView pairs, uint32_t method,
                                        Common::ByteView token)
{
  constexpr bool checkOnly = false;
  Common::ByteWriter data;
  data.Write<uint8_t>(checkOnly).Write<uint16_t>(pairs.size()).Write<uint16_t>(method).Write<uint16_t>(token.size());
  return Ask(connection, COMMAND_CONNECT, data.WriteBytes(pairs).WriteBytes(token).View());
}

std::optional<ConnectReply> SendStep(Connection& connection, Common::ByteView token)
{
  Common::ByteWriter data;
  return Ask(connection, COMMAND_AUTHENTICATION_STEP, data.Write<uint16_t>(token.size()).WriteBytes(token).View());
}

/// Holds one reference.
using AuthenticatorRef = Common::Owned<Authenticator, ReleaseAuthenticator>;

/// An authenticator, with the outcome of its latest step.
class TokenSource
{
public:
  /// Makes the first token. Returns false when the factory has no authenticator to give.
  bool Start(const ConnectPlan& plan, uint32_t method)
  {
    Source.reset();
    Source.reset(
      plan.Factory->Create(method, plan.TargetName.c_str(), plan.Login.UserName.c_str(), plan.Login.Password.c_str()));
    if (!Source)
      return false;
    Buffer.resize(Source->MaxTokenSize());
    Step({}, RequestHeaderSize + plan.Pairs.size());
    return true;
  }

  /// `overhead` is what else the message with this token has to hold.
  void Step(Common::ByteView input, size_t overhead)
  {
    Length = Buffer.size();
    Result = Source->Step(input.data(), input.size(), Buffer.data(), &Length);
    if (Length > std::min(Buffer.size(), MaxCommandDataSize - overhead))
      Result = Authenticator::FAILED;
  }

  bool WantsInput() const { return Result == Authenticator::CONTINUE; }
  bool IsComplete() const { return Result == Authenticator::COMPLETE; }
  bool HasFailed() const { return !WantsInput() && !IsComplete(); }
  Common::ByteView Token() const { return {Buffer.data(), Length}; }

private:
  AuthenticatorRef Source;
  Common::Bytes Buffer;
  uint32_t Length = 0;
  uint32_t Result = Authenticator::FAILED;
};

/// Returns the method that gave a first token, if any did.
std::optional<uint32_t> StartAuthentication(ConnectPlan& plan, TokenSource& tokens)
{
  if (plan.Group == 0 && !(plan.Login == Credentials() && IsLocalAddress(plan.Address)))
    plan.Methods &= ~(CAPABILITY_METHOD_08 | CAPABILITY_METHOD_10);
  uint32_t method = std::bit_floor(plan.Methods);
  if (!tokens.Start(plan, method))
    return std::nullopt;

  if (tokens.HasFailed() && method == CAPABILITY_METHOD_10 && !plan.Login.UserName.empty() &&
      !plan.Login.Password.empty())
  {
    method = NoMethod;
    tokens.Start(plan, method);
  }
  return tokens.HasFailed() ? std::nullopt : std::optional(method);
}

Common::Error Failure(Common::CodedMessage message, uint32_t line = __builtin_LINE())
{
  return {message, ComputerUnit.At(line, "ProcessConnect")};
}

} // namespace

Common::Error RequestAnonymously(Connection& connection, const ConnectPlan& plan)
{
  const auto reply = SendRequest(connection, plan.Pairs, NoMethod, {});
  return reply && reply->Accepts() ? Common::Error() : Failure(ACCESS_DENIED);
}

Common::Error RequestAuthenticated(Connection& connection, ConnectPlan& plan, const TlsUpgrade& tls)
{
  TokenSource tokens;
  const auto method = StartAuthentication(plan, tokens);
  if (!method)
    return Failure(ACCESS_DENIED);
  auto reply = SendRequest(connection, plan.Pairs, *method, tokens.Token());
  if (!reply)
    return Failure(BAD_CONNECT_REPLY);

  for (uint32_t steps = 0; reply; reply = SendStep(connection, tokens.Token()))
  {
    if (reply->Status == STATUS_PROTOCOL_UNAVAILABLE)
    {
      Trace(LEVEL_DIAGNOSTIC, "Protocol unavailable");
      return Failure(PROTOCOL_UNAVAILABLE);
    }
    if (reply->Status != STATUS_CONTINUE && !reply->Accepts())
      break;
    if (reply->Status == STATUS_RENEGOTIATE && tls.Client && tls.HandshakeOnlyTls)
      ReconnectToDropTls(*tls.Client);
    else if (reply->Status == STATUS_RENEGOTIATE && tls.Client)
      tls.Client->Reconnect();
    if (tokens.WantsInput())
      tokens.Step(reply->Token, StepHeaderSize);

    // An agent that accepts must also have convinced the authenticator.
    if (reply->Accepts() && tokens.IsComplete())
      return {};
    if (reply->Accepts() || tokens.HasFailed() || ++steps > MaxAuthenticationSteps)
      break;
  }
  return Failure(ACCESS_DENIED);
}

} // namespace Network
