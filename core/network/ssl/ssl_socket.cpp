/*
 * Sets up one side of a TLS connection over a stream that it owns, and moves data through it. The
 * constructor checks the certificate policy, loads the certificates that this side shows, and ends
 * with Init, which builds the connection from the members filled by then. Write and Read hand
 * their buffers to the record layer. Serialize packs the exported session, the credentials and the
 * stream's own record into one run of bytes.
 */
#include "ssl_socket.h"

#include "certificate_files.h"

#include <network/ssl/certificate_store.h>

#include <common/bytes.h>
#include <common/error_kind.h>

namespace Network
{
namespace
{

constexpr const Common::SourceUnit& Unit = SocketUnit;

constexpr Common::ErrorKind<char16_t, const char16_t*> CertificatePathErrorRecord{"path,$module"};

// The bytes that announce two fields of the serialized record.
constexpr uint8_t CipherModeMark = 1;
constexpr uint8_t CertificateUriMark = 2;

/// Whether the policy has `side` show a certificate.
bool UseCredentials(uint32_t policy, SSLSide side)
{
  return policy == CERTIFICATE_POLICY_BOTH || (policy == CERTIFICATE_POLICY_CLIENT && side == SIDE_CLIENT) ||
         (policy == CERTIFICATE_POLICY_SERVER && side == SIDE_SERVER);
}

// The mirror of UseCredentials: a side verifies when the policy has the other side show a
// certificate. Under CERTIFICATE_POLICY_SERVER the client verifies and the server does not.
bool VerifyPeer(uint32_t policy, SSLSide side)
{
  return policy == CERTIFICATE_POLICY_BOTH || (policy == CERTIFICATE_POLICY_CLIENT && side == SIDE_SERVER) ||
         (policy == CERTIFICATE_POLICY_SERVER && side == SIDE_CLIENT);
}

// Credentials are demanded only of a side that has to show them. Under CERTIFICATE_POLICY_SERVER a
// client passes without any, and a server does not.
bool CheckCertificatePolicy(uint32_t policy, bool hasCredentials, SSLSide side)
{
  return Unit.Assert(policy <= CERTIFICATE_POLICY_BOTH, R"(!"wrong certificate policy supplied!")") &&
         (hasCredentials || !UseCredentials(policy, side));
}

// Does not return null: a null result and a caught error both end in SSL_CERTIFICATE_NOT_FOUND
// with the path, and the caught error becomes its reason.
std::unique_ptr<CertificateObject> OpenCredentials(const String& uri)
{
  Common::Error reason;
  try
  {
    if (auto certificate = OpenCertificate(CreateUri(uri.c_str()).get()))
      return certificate;
  }
  catch (const Common::Error& error)
  {
    reason = error;
  }
  throw CertificatePathErrorRecord.Make(SSL_CERTIFICATE_NOT_FOUND, uri.c_str(), Unit.Here("SSLSocket"))
    .AttachReason(reason);
}

} // namespace

// The callback pointer is taken from the member `Parameters`, not from the argument, which may be
// gone by the time of a handshake. This relies on `Parameters` being declared before `VerifyData`.
SSLSocket::SSLSocket(const SSLParameters& parameters, std::unique_ptr<StreamSocket> stream, SSLSide side,
                     OwnedSession session)
  : Side(side), Parameters(parameters), Stream(std::move(stream)),
    Session(std::move(session)), VerifyData{.HostName = {}, .Callback = Parameters.Callback.get()}
{
  const bool hasCredentials = Parameters.Credentials || !Parameters.CertificateUri.empty();
  if (!CheckCertificatePolicy(Parameters.CertificatePolicy, hasCredentials, Side))
    throw Common::Error(SSL_POLICY_NEEDS_CREDENTIALS, Unit.Here());
  // Refused for both sides. It comes after the credentials check, so a client without credentials
  // gets SSL_POLICY_NEEDS_CREDENTIALS instead.
  if (Parameters.CertificatePolicy == CERTIFICATE_POLICY_CLIENT)
    throw Common::Error(SSL_POLICY_NOT_SUPPORTED, Unit.Here());

  if (Parameters.UseSystemStore)
    LoadSystemCertificates(nullptr);
  // Credentials given as an object win over the URI. An object opened from the URI lives until
  // this statement ends, which is enough because LoadCredentials takes copies as bytes.
  if (UsesCredentials())
    LoadCredentials(Parameters.Credentials ? *Parameters.Credentials : *OpenCredentials(Parameters.CertificateUri));
  // Has to come last, for PresentCredentials reads CertData, PvkData and ExtraChain.
  Init();
}

bool SSLSocket::UsesCredentials() const
{
  return UseCredentials(Parameters.CertificatePolicy, Side);
}

bool SSLSocket::VerifiesPeer() const
{
  return VerifyPeer(Parameters.CertificatePolicy, Side);
}

void SSLSocket::LoadCredentials(const CertificateObject& credentials)
{
  credentials.GetCertificate(CertData, CERTIFICATE_FORMAT_DER);
  Unit.Assert(!CertData.empty(), "!CertData.empty()");
  // Without a private key PvkData stays empty, and PresentCredentials then sets neither the
  // certificate nor the key.
  if (credentials.HasPrivateKey())
  {
    credentials.GetPrivateKey()->GetBlob(PvkData);
    Unit.Assert(!PvkData.empty(), "!PvkData.empty()");
  }

  for (const auto chain = credentials.GetChainOfTrust(); chain->IsValid(); chain->Next())
  {
    Common::Bytes der;
    chain->Get()->GetCertificate(der, CERTIFICATE_FORMAT_DER);
    ExtraChain.push_back(DecodeX509Der(der));
  }
}

bool SSLSocket::Write(const void* data1, uint64_t size1, const void* data2, uint64_t size2, const void* data3,
                      uint64_t size3)
{
  using Common::AsBytes;
  return Records.WriteRaw({AsBytes(data1, size1), AsBytes(data2, size2), AsBytes(data3, size3)});
}

uint64_t SSLSocket::Read(void* data1, uint64_t size1, void* data2, uint64_t size2, bool allowPartial)
{
  const uint64_t first = Records.ReadRaw(data1, size1, allowPartial);
  // The second buffer is tried only after the first came back full. If 5 of 8 bytes arrive for
  // `data1`, the result is 5 and `data2` is untouched.
  return first == size1 && data2 ? first + Records.ReadRaw(data2, size2, allowPartial) : first;
}

void SSLSocket::Serialize(Common::Bytes& record, std::unique_ptr<SocketDescriptor>& descriptor)
{
  record.clear();
  Trace(LEVEL_DIAGNOSTIC, "Serializing SSL socket");
  // Before the stream gives its descriptor away, so that a failure does not cost the connection.
  const Common::Bytes session = Records.ExportSession();
  if (session.empty())
    throw Common::Error(SSL_SESSION_EXPORT_FAILED, Unit.Here());
  Common::Bytes streamRecord;
  Stream->Serialize(streamRecord, descriptor);
  // A missing key is no failure here: its field is still written, with length 0.
  if (PvkData.empty())
    Trace(LEVEL_DIAGNOSTIC, "Unable to get privatekey data");

  Common::ByteWriter writer;
  // The order of these calls is the format, so a reader must follow it step by step. Session,
  // certificate and key each follow a 32-bit length, but the stream's record has none in front of
  // it. The URI's length counts bytes, not units: 10 units are announced as 20.
  writer.Write<uint8_t>(TRANSPORT_TLS).Write<int32_t>(Side).Write<uint8_t>(Parameters.CertificatePolicy);
  writer.Write<uint8_t>(CipherModeMark).Write<uint32_t>(Parameters.CipherMode);
  for (const Common::ByteView field : std::initializer_list<Common::ByteView>{session, CertData, PvkData})
    writer.Write<uint32_t>(field.size()).WriteBytes(field);
  writer.WriteBytes(streamRecord);
  const String& uri = Parameters.CertificateUri;
  writer.Write<uint8_t>(CertificateUriMark).Write<uint32_t>(uri.size() * sizeof(char16_t)).WriteUtf16(uri);
  record = writer.Take();
}

} // namespace Network
