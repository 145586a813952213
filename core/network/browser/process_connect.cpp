// From a plan to a connection on which the agent has accepted the request.
#include "connect.h"

#include <network/pipe.h>
#include <network/tcp_socket.h>

namespace Network
{
namespace
{

/// The word with which the connector opens a local pipe.
constexpr uint32_t PipeGreeting = 2;

/// Takes the descriptor out from under `stream`. Null when it has none.
std::unique_ptr<StreamSocket> ToInterruptibleSocket(StreamSocket& stream)
{
  Common::Bytes record;
  std::unique_ptr<SocketDescriptor> descriptor;
  stream.Serialize(record, descriptor);
  if (!descriptor || !descriptor->IsValid())
    return nullptr;
  auto socket = CreateInterruptibleSocket(descriptor->Get());
  descriptor->Release();
  return socket;
}

std::unique_ptr<StreamSocket> OpenTcpSocket(const ConnectPlan& plan)
{
  TCPSocket tcp(plan.Address, 0);
  tcp.SetKeepAlive();
  auto socket = ToInterruptibleSocket(tcp);
  if (!socket)
    throw Common::Error(TCP_CONNECT_FAILED, ComputerUnit.Here());
  return socket;
}

std::unique_ptr<StreamSocket> OpenPipeTransport(ConnectPlan& plan)
{
  auto socket = CreatePipeSocket(ConnectToNamedPipe(plan.PipeName.c_str(), PipeGreeting));
  plan.Methods = CAPABILITY_LOCAL_PIPE;
  return socket;
}

Common::Error OpenTransport(ConnectPlan& plan, std::unique_ptr<StreamSocket>& transport)
{
  if (plan.Factory)
    plan.Methods &= plan.Factory->SupportedMethods();
  if (!plan.PipeAllowed || !plan.Login.UserName.empty() || !IsLoopbackAddress(plan.Address))
    plan.Methods &= ~CAPABILITY_LOCAL_PIPE;

  try
  {
    transport = plan.Methods & CAPABILITY_LOCAL_PIPE ? OpenPipeTransport(plan) : OpenTcpSocket(plan);
    return {};
  }
  catch (const Common::Error& error)
  {
    return error;
  }
}

} // namespace

Common::Error ProcessConnect(const std::shared_ptr<ComputerRecord>& record, ConnectPlan& plan,
                             std::unique_ptr<StreamSocket>& stream)
{
  const bool authenticates = plan.Factory && plan.AuthenticationRequired;
  while (true)
  {
    std::unique_ptr<StreamSocket> transport;
    if (Common::Error error = OpenTransport(plan, transport); error.Failed())
      return error;
    Connection connection(std::move(transport));
    if (!connection.SetNoDelay(true))
      return {NO_DELAY_FAILED, ComputerUnit.Here()};

    TlsUpgrade tls;
    if (Common::Error error = ProcessSsl(*record, plan, connection, tls); error.Failed())
      return error;
    // TLS can be dropped only from TCP. Agents see this second connection even when the first was TCP already.
    if (tls.HandshakeOnlyTls && std::exchange(plan.PipeAllowed, false))
      continue;

    // Another thread may have been given better credentials while this one waited.
    if (authenticates)
      plan.Login = record->GetCredentials();
    Common::Error error =
      authenticates ? RequestAuthenticated(connection, plan, tls) : RequestAnonymously(connection, plan);
    if (!error.Failed())
      stream = tls.HandshakeOnlyTls ? ToInterruptibleSocket(*connection.Detach()) : connection.Detach();
    if (!authenticates || !error.Is(ACCESS_DENIED))
      return error;

    if (const Common::Error reason = AskPassword(record); reason.Failed())
      return error.AttachReason(reason);
    plan.Login = record->GetCredentials();
  }
}

} // namespace Network
