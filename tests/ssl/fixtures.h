#pragma once

#include <support/certificates.h>
#include <support/errors.h>
#include <support/tls_library.h>
#include <support/tls_server.h>

#include <ssl/certificate_object.h>

#include <network/interruptible_socket.h>
#include <network/ssl/ssl_client.h>

#include <future>

namespace Testing
{

inline Identity QuickIdentity(CertificateOptions options = {})
{
  options.Key = KeyKind::Elliptic;
  return MakeIdentity(options);
}

/// One identity's certificate, with the key of another or the same, or none.
inline std::shared_ptr<Network::CertificateObject> ObjectOf(const Identity& identity, const Identity* keyOf = nullptr)
{
  return std::make_shared<Network::CertificateObjectImpl>(
    Network::OwnedCertificate(X509_dup(identity.Certificate.get())),
    Network::OwnedKey(keyOf ? EVP_PKEY_dup(keyOf->Key.get()) : nullptr), nullptr);
}

using Verdict = std::function<bool(const Network::CertificateObject&, Network::CertificateCheckInfo&)>;

inline std::shared_ptr<Network::CheckCertificateCallback> Judging(Verdict verdict, bool overridePreverify = false)
{
  struct Callback final : Network::CheckCertificateCallback
  {
    Callback(Verdict verdict, bool overrides) : Judge(std::move(verdict)), Overrides(overrides) {}
    bool Check(const Network::CertificateObject* certificate, Network::CertificateCheckInfo& info) override
    {
      return Judge(*certificate, info);
    }
    bool OverridePreverify() const override { return Overrides; }

    const Verdict Judge;
    const bool Overrides;
  };
  return std::make_shared<Callback>(std::move(verdict), overridePreverify);
}

inline std::shared_ptr<Network::CheckCertificateCallback> AcceptingAll()
{
  return Judging([](auto&, auto&) { return true; });
}

/// A TCP connection with our stream at one end and OpenSSL at the other.
struct Link
{
  explicit Link(SocketPair pair = ConnectedPair())
    : Link(Network::CreateInterruptibleSocket(pair.Near.Release()), std::move(pair.Far))
  {}

  /// Over any stream of ours, whose far end is `server`.
  Link(std::unique_ptr<Network::StreamSocket> stream, RawPeer server)
    : Stream(std::move(stream)), Server(std::move(server))
  {}

  explicit Link(const Identity& server, int version = TLS1_3_VERSION) : Link()
  {
    server.Present(Server.Context());
    SSL_CTX_set_max_proto_version(Server.Context(), version);
  }

  /// Makes `Client`, or returns why not.
  Common::Error Connect(const Network::SSLParameters& parameters = {})
  {
    auto accepted = std::async(std::launch::async, [&] { return Server.Accept(); });
    Common::Error error = ThrownBy([&] { Client = Network::CreateSSLClient(parameters, Stream); });
    Accepted = accepted.get();
    return error;
  }

  std::unique_ptr<Network::StreamSocket> Stream;
  TlsServer Server;
  std::unique_ptr<Network::SSLClient> Client;
  bool Accepted = false;
};

inline bool Send(Network::StreamSocket& stream, std::string_view bytes)
{
  return stream.Write(bytes.data(), bytes.size(), nullptr, 0, nullptr, 0);
}

inline std::string Receive(Network::StreamSocket& stream, size_t size, bool allowPartial = false)
{
  std::string bytes(size, 0);
  bytes.resize(stream.Read(bytes.data(), size, nullptr, 0, allowPartial));
  return bytes;
}

/// What a handshake in cipher mode 1 gives where the library has no finite-field Diffie-Hellman.
inline ErrorMatcher LacksFiniteFieldDH()
{
  return AllOf(FailsWith(Network::SSL_CIPHER_SETUP_FAILED), RaisedAt("Connect"), Says("no finite-field Diffie-Hellman"),
               Says("(ADH-AES128-SHA:ADH-AES256-SHA)"),
               Says("Encryption with certificates still works: cipher mode 2, with certificate policy 2 or 3."));
}

/// The operation that failed, behind the reasons of OpenSSL.
inline Common::Error Innermost(Common::Error error)
{
  while (error.Reason().Failed())
    error = error.Reason();
  return error;
}

} // namespace Testing
