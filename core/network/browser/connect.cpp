#include "connect.h"

#include <common/bytes.h>
#include <common/text.h>

namespace Network
{
namespace
{

constexpr uint16_t FirstOpenComponent = 0x8000;

String MakeTargetName(const ComputerRecord& record)
{
  return Common::WidenNarrowText(record.ServiceName) + u'/' + record.Name;
}

Common::Error PlanFromRecord(const ComputerRecord& record, const ComponentRequest& request, ConnectPlan& plan)
{
  const Common::ScopedLock lock(BrowserLock);
  if (record.Addresses.empty())
    return {COMPUTER_WITHOUT_ADDRESS, ComputerUnit.Here("CheckConnect")};
  const auto found = record.Components.find(request.Id);
  if (found == record.Components.end())
    return {COMPONENT_NOT_OFFERED, ComputerUnit.Here("CheckConnect")};
  const Component& offered = found->second;
  plan.NegotiatedVersion = std::min(offered.Max, request.MaxVersion);
  if (plan.NegotiatedVersion < std::max(offered.Min, request.MinVersion))
    return {COMPONENT_VERSION_MISMATCH, ComputerUnit.Here("CheckConnect")};

  plan.Group = offered.Group;
  plan.Address = record.Addresses.back();
  plan.Login = record.Login;
  plan.Methods = record.Capabilities;
  return {};
}

std::shared_ptr<Session> CreateElementSession(const ComputerRecord& record, std::unique_ptr<StreamSocket> stream)
{
  return CreateSession(std::move(stream), nullptr, record.SessionListener, CreateDefaultBufferAllocator());
}

/// Opens a channel on the group's session, which is made first if there is none that works.
Common::Error OpenGroupChannel(const std::shared_ptr<ComputerRecord>& record, ConnectPlan& plan,
                               std::unique_ptr<StreamSocket>& channel)
{
  // Both may have to be destroyed, which must not hold up the others.
  std::shared_ptr<Session> replaced;
  std::unique_ptr<StreamSocket> connection;
  while (true)
  {
    const Credentials credentials = plan.Login;
    SessionGroupElement& element = record->GetSessionGroupElement(credentials, plan.Group);
    const Common::ScopedLock lock(element.Lock);
    if (channel = element.OpenChannel(plan.Pairs); channel)
      return {};

    if (!connection)
    {
      if (Common::Error error = ProcessConnect(record, plan, connection); error.Failed())
        return error;
      // A session belongs to the credentials that authenticated it.
      if (plan.Login != credentials)
        continue;
      // The credentials callback may itself have connected.
      if (channel = element.OpenChannel(plan.Pairs); channel)
        return {};
    }

    replaced = element.SetSession(CreateElementSession(*record, std::move(connection)));
    channel = element.OpenChannel(plan.Pairs);
    return channel ? Common::Error() : Common::Error(CHANNEL_OPEN_FAILED, ComputerUnit.Here("Connect"));
  }
}

} // namespace

Common::Error CheckConnect(const ComputerRecord& record, const ComponentRequest& request, ConnectPlan& plan)
{
  if (Common::Error error = PlanFromRecord(record, request, plan); error.Failed())
    return error;
  plan.ComponentId = request.Id;
  plan.Pairs = Common::ByteWriter().Write<uint16_t>(request.Id).Write<uint16_t>(plan.NegotiatedVersion).Take();
  plan.AuthenticationRequired = request.Id < FirstOpenComponent;
  plan.TargetName = MakeTargetName(record);
  // This reads files and may wait for their locks, so it is not done under the browser lock.
  plan.PipeName = ComputerBrowserConfig(true).PipeName;
  plan.PipeAllowed = !plan.PipeName.empty();
  return {};
}

Common::Error ComputerIdentifier::Connect(const ComponentRequest& request, uint16_t* negotiatedVersion,
                                          AuthenticatorFactory* factory, std::unique_ptr<StreamSocket>& stream,
                                          CheckCertificateCallback* certificateCheck)
{
  ConnectPlan plan;
  plan.Factory = factory;
  plan.CertificateCheck = certificateCheck;
  if (Common::Error error = CheckConnect(*Record, request, plan); error.Failed())
    return error;
  if (negotiatedVersion)
    *negotiatedVersion = plan.NegotiatedVersion;

  std::unique_ptr<StreamSocket> opened;
  Common::Error error = plan.Group == 0 ? ProcessConnect(Record, plan, opened) : OpenGroupChannel(Record, plan, opened);
  if (!error.Failed())
    stream = std::move(opened);
  return error;
}

} // namespace Network
