// The verdict on an agent's certificate: the client's policy, with the caller's own check for what that leaves open.
#pragma once

#include <network/browser_config.h>
#include <network/ssl/certificate_check.h>

namespace Network
{

class PolicyBasedCallback final : public CheckCertificateCallback
{
public:
  /// `observer` may be null, and is not owned.
  PolicyBasedCallback(const EncryptionPolicy& client, CheckCertificateCallback* observer, String hostName,
                      uint32_t componentId)
    : Client(client), Observer(observer), HostName(std::move(hostName)), ComponentId(componentId)
  {}

  bool Check(const CertificateObject* certificate, CertificateCheckInfo& info) override;
  bool OverridePreverify() const override { return true; }

  /// The TLS connection outlives the observer, and the agent can renegotiate at any time. From now on, whatever the
  /// observer would have been asked about is rejected.
  void ForgetObserver() { ObserverIsGone = true; }

private:
  bool AskObserver(const CertificateObject* certificate, CertificateCheckInfo& info, bool withoutObserver) const;

  const EncryptionPolicy Client;
  CheckCertificateCallback* const Observer;
  bool ObserverIsGone = false;
  CheckCertificateAgainstHostname NameCheck;
  const String HostName;
  const uint32_t ComponentId;
};

} // namespace Network
