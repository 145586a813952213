/*
 * Answers OpenSSL's question whether to accept a certificate of the peer. VerifyCallback stands
 * between OpenSSL and Verify, which finds the VerifyData of the connection and passes the
 * certificate, with a description of the check, to the callback in it. Where the data or the
 * certificate object cannot be had, OpenSSL's own verdict stands.
 */
#include "verify.h"

#include "certificate_object.h"

namespace Network
{
namespace
{

constexpr const Common::SourceUnit& Unit = VerifyUnit;

// Goes from the verification to its connection, then to the context, whose application data
// SSLSocket::Init has set.
const VerifyData* FindVerifyData(X509_STORE_CTX& verification)
{
  const auto* connection =
    static_cast<const SSL*>(X509_STORE_CTX_get_ex_data(&verification, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (!Unit.Assert(connection != nullptr, "ssl"))
    return nullptr;
  const SSL_CTX* context = SSL_get_SSL_CTX(connection);
  if (!Unit.Assert(context != nullptr, "sslCtx"))
    return nullptr;
  const auto* data = static_cast<const VerifyData*>(SSL_CTX_get_app_data(context));
  Unit.Assert(data != nullptr, "vfyData");
  return data;
}

std::unique_ptr<CertificateObject> TryCurrentCertificate(X509_STORE_CTX& verification)
try
{
  return std::make_unique<CertificateObjectImpl>(CopyCertificate(X509_STORE_CTX_get_current_cert(&verification)),
                                                 nullptr, nullptr, verification);
}
catch (const Common::Error&)
{
  return nullptr;
}

CertificateCheckInfo Describe(X509_STORE_CTX& verification, const String& hostName)
{
  CertificateCheckInfo info{.HostName = hostName};
  // A failure reports the depth at which it occurred. Without one, only the peer's own certificate
  // is given depth 0, and others keep the default.
  if (const int error = X509_STORE_CTX_get_error(&verification); error != X509_V_OK)
  {
    info.X509Error = error;
    info.Depth = X509_STORE_CTX_get_error_depth(&verification);
    info.Status = CERTIFICATE_NOT_VERIFIED;
  }
  else if (X509_STORE_CTX_get_current_cert(&verification) == X509_STORE_CTX_get0_cert(&verification))
    info.Depth = 0;
  return info;
}

int Verify(int preverifyOk, X509_STORE_CTX& verification)
{
  const VerifyData* data = FindVerifyData(verification);
  if (!data)
    return preverifyOk;
  // A callback that overrides is asked about certificates that OpenSSL accepted, too.
  const bool asksAlways = data->Callback && data->Callback->OverridePreverify();
  if (preverifyOk && !asksAlways)
    return preverifyOk;

  const auto certificate = TryCurrentCertificate(verification);
  if (!certificate)
    return preverifyOk;
  if (certificate->IsValid() && !asksAlways)
    return 1;
  CertificateCheckInfo info = Describe(verification, data->HostName);
  // Without a callback this is 0, so the certificate is refused.
  return data->Callback && data->Callback->Check(certificate.get(), info);
}

} // namespace

int VerifyCallback(int preverifyOk, X509_STORE_CTX* verification) noexcept
{
  // An exception, even one from the callback, counts as a refusal.
  return OrOnException(0, [&] { return Verify(preverifyOk, *verification); });
}

} // namespace Network
