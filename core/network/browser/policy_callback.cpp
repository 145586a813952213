/*
 * Combines the result of chain verification with the client's policy, the host name check and the
 * caller's observer into one verdict. Check sorts out the case, and AskObserver settles it,
 * falling back on the answer Check passes in when there is no observer.
 */
#include "policy_callback.h"

#include <openssl/x509_vfy.h>

namespace Network
{

bool PolicyBasedCallback::Check(const CertificateObject* certificate, CertificateCheckInfo& info)
{
  info.HostName = HostName;
  info.CallerData = ComponentId;
  if (Client.CertificateAuthentication == POLICY_OFF)
    info.Status = CERTIFICATE_VERIFIED;
  // A sound chain says nothing about whose certificate this is.
  else if (info.Status == CERTIFICATE_VERIFIED && info.Depth == 0 && !NameCheck.Check(certificate, info))
    return AskObserver(certificate, info, false);
  if (info.Status == CERTIFICATE_VERIFIED)
    return AskObserver(certificate, info, true);

  // From here on the chain has failed. TrustSelfSigned does not excuse a wrong name: without an
  // observer, a mismatch is rejected before that setting is looked at.
  if (!NameCheck.Check(certificate, info) && !AskObserver(certificate, info, false))
    return false;
  if (info.X509Error == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
      info.X509Error == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN)
  {
    if (Client.TrustSelfSigned)
      return true;
    info.Status = CERTIFICATE_NOT_VERIFIED;
  }
  return AskObserver(certificate, info, false);
}

bool PolicyBasedCallback::AskObserver(const CertificateObject* certificate, CertificateCheckInfo& info,
                                      bool withoutObserver) const
{
  if (!Observer)
    return withoutObserver;
  // Tested after the null case, so ForgetObserver changes nothing where there was no observer.
  if (ObserverIsGone)
    return false;
  return (info.Status == CERTIFICATE_VERIFIED && !Observer->OverridePreverify()) || Observer->Check(certificate, info);
}

} // namespace Network
