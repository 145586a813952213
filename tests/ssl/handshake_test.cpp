/*
 * Runs the client's handshake against an OpenSSL server inside the process, and checks which suite
 * is agreed on, which parameters are refused, how the callback judges certificates, and how a
 * connection is renewed on the same stream. Most tests build a Link, adjust the server's context
 * and call Connect, which accepts on a second thread because both ends must take part at once. The
 * tests that reconnect start an accept of their own in the same way, since Reconnect blocks until
 * the server answers. Failures come back as a chain with OpenSSL's reasons outside and the failed
 * operation innermost, which is why many checks go through Innermost.
 */
#include "fixtures.h"

#include <support/files.h>
#include <support/trace_log.h>

#include <ssl/ssl_socket.h>

#include <network/pipe.h>

#include <common/bytes.h>
#include <common/text.h>

#include <cstring>

#include <sys/socket.h>

namespace
{

using namespace Network;
using namespace Testing;
using testing::AllOf;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;

// Tests loop over both because the order of messages differs: in TLS 1.3 the client can be done
// before the server has judged its certificate, and session tickets arrive after the handshake.
constexpr int Versions[] = {TLS1_2_VERSION, TLS1_3_VERSION};

void ExpectHandshakeFailure(const Common::Error& error)
{
  EXPECT_THAT(Innermost(error), AllOf(FailsWith(SSL_CONNECT_FAILED), RaisedAt("Connect")));
}

void DemandCertificate(TlsServer& server, const Identity& authority)
{
  // With SSL_VERIFY_PEER alone, OpenSSL would also accept a client that shows no certificate.
  SSL_CTX_set_verify(server.Context(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  X509_STORE_add_cert(SSL_CTX_get_cert_store(server.Context()), authority.Certificate.get());
}

struct SuiteCase
{
  uint32_t Mode, PreferAes256;
  const char* Suite;
};

/// Over TLS 1.2 each mode shows its suite, and TLS 1.3 stays open to every mode.
void ExpectSuites(std::initializer_list<SuiteCase> cases)
{
  const Identity server = MakeIdentity();
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.Suite);
    const TraceLog log;
    Link link(server);
    // The server is open to every suite here, so that the one agreed on follows from what the
    // client's mode offers.
    link.Server.OfferOnly("ALL");
    ASSERT_THAT(link.Connect({.CipherMode = c.Mode, .PreferAes256 = c.PreferAes256}), Succeeds());
    EXPECT_STREQ(SSL_get_cipher_name(link.Server.Connection()), c.Suite);
    EXPECT_THAT(log.Records(), Contains(TraceRecord{1, 3, 0, std::string("SSL connection using ") + c.Suite}));

    // The server's suites are left alone this time, and the same mode must reach TLS 1.3.
    Link modern(server);
    ASSERT_THAT(modern.Connect({.CipherMode = c.Mode}), Succeeds());
    EXPECT_EQ(SSL_version(modern.Server.Connection()), TLS1_3_VERSION);
  }
}

TEST(Handshake, CipherModeChoosesTheSuite)
{
  // Mode 9 ends up with the same suite as mode 0, and a PreferAes256 of 7 counts as set like any
  // other value but 0.
  ExpectSuites({
    {0, 0, "ECDHE-RSA-AES256-GCM-SHA384"},
    {9, 0, "ECDHE-RSA-AES256-GCM-SHA384"},
    {2, 0, "ECDHE-RSA-AES128-GCM-SHA256"},
    {2, 7, "ECDHE-RSA-AES256-GCM-SHA384"},
  });
}

TEST(Handshake, FiniteFieldModesChooseTheirSuites)
{
  // Modes 1 and 3 need finite-field Diffie-Hellman, which the OpenSSL in use may not have.
  SKIP_WITHOUT_ANONYMOUS_SUITES();
  ExpectSuites({
    {1, 0, "ADH-AES128-SHA"},
    {1, 1, "ADH-AES256-SHA"},
    {3, 0, "DHE-RSA-AES128-SHA"},
    {3, 1, "DHE-RSA-AES256-SHA"},
  });
}

TEST(Handshake, AnonymousServerPassesOnlyInAnonymousModeWithoutVerification)
{
  SKIP_WITHOUT_ANONYMOUS_SUITES();
  for (const uint32_t mode : {0, 1, 2, 3})
  {
    for (const uint32_t policy : {CERTIFICATE_POLICY_NONE, CERTIFICATE_POLICY_SERVER})
    {
      SCOPED_TRACE(testing::Message() << "mode " << mode << ", policy " << policy);
      Link link;
      link.Server.OfferOnly("aNULL");
      // The callback would accept anything, so a failure under the server policy comes from there
      // being no certificate to show it.
      const auto error = link.Connect({.CertificatePolicy = policy, .Callback = AcceptingAll(), .CipherMode = mode});
      if (mode == CIPHER_MODE_ANONYMOUS && policy == CERTIFICATE_POLICY_NONE)
        EXPECT_THAT(error, Succeeds());
      else
        ExpectHandshakeFailure(error);
    }
  }
}

TEST(Handshake, RefusedParametersCloseTheStreamWithoutAByte)
{
  // The kinds of key matter. OpenSSL has a separate slot for each kind, so the second elliptic key
  // clashes with the certificate as soon as it is loaded, while the RSA key goes into another slot
  // and is found out only by a later check. Hence the two different codes below.
  const Identity own = QuickIdentity(), other = QuickIdentity(), rsa = MakeIdentity();
  const TempDir folder;
  WriteFile(folder / "text", "no PEM");
  // A file that is absent, one that holds no PEM and a URI that is no path all give the same
  // error, which must name the URI as it was given.
  const auto notFound = [](const std::string& uri) {
    return std::pair<SSLParameters, ErrorMatcher>(
      {.CertificatePolicy = 3, .CertificateUri = Common::ToUtf16(uri)},
      AllOf(FailsWith(SSL_CERTIFICATE_NOT_FOUND), RaisedAt("SSLSocket"), HasParam("path", uri)));
  };
  // The server name in the last case has 256 characters, one more than the 255 that OpenSSL
  // allows, so it fails before the handshake starts.
  std::vector<std::pair<SSLParameters, ErrorMatcher>> cases = {
    {{.CertificatePolicy = 1}, FailsWith(SSL_POLICY_NEEDS_CREDENTIALS)},
    {{.CertificatePolicy = 1, .CertificateUri = u"x"}, FailsWith(SSL_POLICY_NOT_SUPPORTED)},
    {{.CertificatePolicy = 3}, FailsWith(SSL_POLICY_NEEDS_CREDENTIALS)},
    {{.CertificatePolicy = 4, .CertificateUri = u"x"}, FailsWith(SSL_POLICY_NEEDS_CREDENTIALS)},
    notFound(folder / "missing"),
    notFound(folder / "text"),
    notFound("ab:c"),
    {{.CertificatePolicy = 3, .Credentials = ObjectOf(own, &other)}, FailsWith(SSL_USE_PRIVATE_KEY_FAILED)},
    {{.CertificatePolicy = 3, .Credentials = ObjectOf(own, &rsa)}, FailsWith(SSL_PRIVATE_KEY_MISMATCH)},
    {{.ServerName = std::string(256, 'n')},
     AllOf(FailsWith(SSL_CONNECT_FAILED), HasParam("ServerName", std::string(256, 'n')))},
  };
  // Where the library has these suites, mode 1 is valid and does not belong among the refusals.
  if (!HasAnonymousSuites())
    cases.emplace_back(SSLParameters{.CipherMode = 1}, LacksFiniteFieldDH());
  for (const auto& [parameters, expected] : cases)
  {
    Link link;
    // Nobody accepts at the far end, so the refusal has to come before the client waits for an
    // answer.
    const auto error = ThrownBy([&, &parameters = parameters] { CreateSSLClient(parameters, link.Stream); });
    // Only an error that OpenSSL's reasons were put around has to be unwrapped. The others are
    // compared as they come.
    EXPECT_THAT(error.Code() == SSL_LIBRARY_ERROR ? Innermost(error) : error, expected);
    // The stream is taken over even when creation fails.
    EXPECT_EQ(link.Stream, nullptr);
    // ReceiveToEnd returns at the end of the stream, so this shows both that the client closed it
    // and that it sent nothing before.
    EXPECT_THAT(link.Server.Plain().ReceiveToEnd(), testing::IsEmpty());
  }
  // Exactly one of the cases above raises an assertion.
  EXPECT_THAT(TakeAssertions(), ElementsAre(HasSubstr(R"(!"wrong certificate policy supplied!")")));
}

TEST(Handshake, CallbackJudgesWhatOpenSslFaults)
{
  const Identity root = QuickIdentity({.Subject = {{"CN", "root"}}, .Authority = true});
  // The client knows no authority, so a certificate issued by root fails in one of two ways: at
  // depth 0 when root is not sent, and at depth 1, on root itself, when it is.
  const struct
  {
    CertificateOptions Server;
    bool SendsRoot;
    uint32_t Error, Depth;
    const char16_t* Name;
  } cases[] = {
    {{}, false, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, 0, u"agent"},
    {{.Issuer = &root}, false, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, 0, u"agent"},
    {{.Issuer = &root}, true, X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, 1, u"root"},
    {{.NotAfter = "210101000000Z"}, false, X509_V_ERR_CERT_HAS_EXPIRED, 0, u"agent"},
    {{.NotBefore = "29000101000000Z"}, false, X509_V_ERR_CERT_NOT_YET_VALID, 0, u"agent"},
  };
  for (const int version : Versions)
  {
    for (const auto& c : cases)
    {
      for (const bool forgiven : {false, true})
      {
        SCOPED_TRACE(X509_verify_cert_error_string(c.Error));
        Link link(QuickIdentity(c.Server), version);
        // The add1 variant takes a reference of its own, so the test's root stays valid.
        if (c.SendsRoot)
          SSL_CTX_add1_chain_cert(link.Server.Context(), root.Certificate.get());

        bool asked = false;
        const auto callback = Judging([&](const CertificateObject& certificate, CertificateCheckInfo& info) {
          // OpenSSL can ask several times in one handshake, for instance about the expired
          // certificate first as self-signed and then as expired. Only the first question about
          // the expected error is judged, and the rest are let through, so that `forgiven` alone
          // decides the outcome. The error is compared first, so `asked` is set only by a question
          // that fits.
          if (info.X509Error != c.Error || std::exchange(asked, true))
            return true;
          EXPECT_EQ(std::tuple(info.HostName, info.CallerData, info.Depth, info.Status),
                    std::tuple(u"", 0, c.Depth, 3));
          EXPECT_EQ(certificate.GetDisplayName(), c.Name);
          // The chain starts at the server's own certificate, even when the one being judged is
          // root.
          EXPECT_EQ(certificate.GetChainOfTrust()->Get()->GetDisplayName(), u"agent");
          EXPECT_FALSE(certificate.IsValid());
          // In OpenSSL, 9 is a certificate not yet valid and 10 an expired one.
          EXPECT_EQ(certificate.IsTimeInvalid(), c.Error == 9 || c.Error == 10);
          // The fault and the chain belong to the object given to the callback. A clone has
          // neither, so it counts as valid and its chain is empty.
          EXPECT_TRUE(certificate.Clone()->IsValid());
          EXPECT_FALSE(certificate.Clone()->GetChainOfTrust()->IsValid());
          return forgiven;
        });
        const TraceLog log;
        EXPECT_EQ(link.Connect({.CertificatePolicy = 2, .Callback = callback}).Failed(), !forgiven);
        EXPECT_TRUE(asked);
        // `forgiven` converts to 0 or 1: a fault that was let pass leaves one such record, and a
        // refused handshake leaves none.
        EXPECT_THAT(log.Records(), Contains(testing::Field(&TraceRecord::Code, SSL_VERIFY_RESULT)).Times(forgiven));
      }
    }
  }
}

TEST(Handshake, MissingThrowingOrUnconvincedCallbackRejectsThePeer)
{
  const Identity server = QuickIdentity({.DnsNames = {"agent.example"}});
  // The callback sets the host name itself, and Connect is not given one for this check.
  const auto expecting = [](const char16_t* host) {
    return Judging([host](const CertificateObject& certificate, CertificateCheckInfo& info) {
      info.HostName = host;
      return CheckCertificateAgainstHostname().Check(&certificate, info);
    });
  };
  EXPECT_THAT(Link(server).Connect({.CertificatePolicy = 2, .Callback = expecting(u"agent.example")}), Succeeds());

  // Three ways of not saying yes: no callback at all, a host that does not match, and an
  // exception. The last must not pass through OpenSSL's C code, so it has to end as an ordinary
  // refusal.
  const std::shared_ptr<CheckCertificateCallback> callbacks[] = {nullptr, expecting(u"other.example"),
                                                                 Judging([](auto&, auto&) -> bool { throw 1; })};
  for (const auto& callback : callbacks)
  {
    const auto error = Link(server).Connect({.CertificatePolicy = 2, .Callback = callback, .ServerName = "agent"});
    ExpectHandshakeFailure(error);
    EXPECT_EQ(error.Head()->Text(), u"certificate verify failed");
    EXPECT_THAT(Innermost(error), HasParam("ServerName", "agent"));
    EXPECT_EQ(Innermost(error).Head()->NumberParam("SSLErrorCode"), SSL_ERROR_SSL);
  }
}

TEST(Handshake, ClientShowsItsCertificateAndChain)
{
  const Identity server = QuickIdentity();
  const Identity root = QuickIdentity({.Subject = {{"CN", "root"}}, .Authority = true});
  const Identity middle = QuickIdentity({.Subject = {{"CN", "middle"}}, .Authority = true, .Issuer = &root});
  // The server trusts root only, so `chained` can be verified only if the client sends `middle`
  // along with it. `stored` needs nothing in between.
  const Identity chained = QuickIdentity({.Issuer = &middle}), stored = MakeIdentity({.Issuer = &root});
  const auto credentials = ObjectOf(chained, &chained);
  credentials->Deserialize(middle.CertificateDer());
  const TempDir folder;
  WriteFile(folder / "own.pem", stored.KeyPem() + stored.CertificatePem());
  const String uri = Common::ToUtf16(folder / "own.pem");

  // Each case names the identity that the server must see, or null if it must see none.
  // Credentials go before a URI, a certificate without its key is not shown, and policy 2 shows
  // none even when a URI is given.
  const std::pair<SSLParameters, const Identity*> cases[] = {
    {{.CertificatePolicy = 3, .Callback = AcceptingAll(), .CertificateUri = uri}, &stored},
    {{.CertificatePolicy = 3, .Callback = AcceptingAll(), .CertificateUri = uri, .Credentials = credentials}, &chained},
    {{.CertificatePolicy = 3, .Callback = AcceptingAll(), .Credentials = ObjectOf(stored)}, nullptr},
    {{.CertificatePolicy = 2, .Callback = AcceptingAll(), .CertificateUri = uri}, nullptr},
  };
  for (const int version : Versions)
  {
    for (const auto& [parameters, shown] : cases)
    {
      Link link(server, version);
      DemandCertificate(link.Server, root);
      // The client's own result is not reliable here: over TLS 1.3 it can succeed before the
      // server turns it away. What counts is whether the server accepted.
      std::ignore = link.Connect(parameters);
      ASSERT_EQ(link.Accepted, shown != nullptr);
      EXPECT_TRUE(!shown ||
                  X509_cmp(SSL_get0_peer_certificate(link.Server.Connection()), shown->Certificate.get()) == 0);
    }
  }
}

TEST(Handshake, ServerNameIsSentAndMustStayAsGiven)
{
  const Identity server = QuickIdentity();
  // Without a name OpenSSL returns null on the server, which EXPECT_STREQ accepts only against
  // another null.
  for (const char* name : {static_cast<const char*>(nullptr), "agent.example"})
  {
    Link link(server);
    ASSERT_THAT(link.Connect({.ServerName = name ? name : ""}), Succeeds());
    EXPECT_STREQ(SSL_get_servername(link.Server.Connection(), TLSEXT_NAMETYPE_host_name), name);
  }

  // OpenSSL sends the name only up to a NUL, which makes it another one.
  const TraceLog log;
  ExpectHandshakeFailure(Link(server).Connect({.ServerName = std::string("a\0b", 3)}));
  EXPECT_THAT(log.Records(), Contains(TraceRecord{1, 3, 0x30412, "Requested SNI a"}));
}

TEST(Handshake, ReconnectNegotiatesAndVerifiesAnew)
{
  for (const int version : Versions)
  {
    // `own` signs itself and is added to the server's store as an authority, so the server can
    // verify it in each handshake.
    const Identity first = QuickIdentity({.Subject = {{"CN", "first"}}}), own = QuickIdentity({.Authority = true});
    Link link(first, version);
    DemandCertificate(link.Server, own);
    String seen;
    const auto callback = Judging([&](const CertificateObject& certificate, auto&) {
      seen = certificate.GetDisplayName();
      return seen != u"impostor";
    });
    ASSERT_THAT(link.Connect({.CertificatePolicy = 3, .Callback = callback, .Credentials = ObjectOf(own, &own)}),
                Succeeds());

    // The impostor has to come last, as the client cannot be used after a failed reconnect.
    for (const std::string name : {"second", "impostor"})
    {
      link.Server.Send("again");
      // Reading this also takes in the session tickets that TLS 1.3 sent ahead of it, so nothing
      // of the old connection is left when the new handshake starts.
      ASSERT_EQ(Receive(*link.Client, 5), "again");
      // Changes the context only. The new certificate is shown by the connection that the next
      // Accept makes.
      QuickIdentity({.Subject = {{"CN", name}}}).Present(link.Server.Context());
      const auto accepted = std::async(std::launch::async, [&] { return link.Server.Accept(); });
      EXPECT_EQ(ThrownBy([&] { link.Client->Reconnect(); }).Holds(SSL_CONNECT_FAILED), name == "impostor");
      // The callback must have been asked again, which a resumed session would not do.
      EXPECT_EQ(Common::ToUtf8(seen), name);
    }
    // After the refusal nothing may go out, neither under the old keys nor in the clear.
    EXPECT_FALSE(Send(*link.Client, "secret"));
  }
}

TEST(Handshake, ReconnectStartsCleanlyWhateverTheOldConnectionLeftUnread)
{
  const Identity server = QuickIdentity();
  // What the server sends on the old connection, after the session tickets of TLS 1.3, before it accepts anew.
  enum Leftover
  {
    NOTHING,
    DATA,
    CLOSE_NOTIFY,
  };
  for (const int version : Versions)
  {
    for (const Leftover leftover : {NOTHING, DATA, CLOSE_NOTIFY})
    {
      SCOPED_TRACE(testing::Message() << "version " << std::hex << version << ", leftover " << leftover);
      Link link(server, version);
      ASSERT_THAT(link.Connect({.CipherMode = CIPHER_MODE_AES}), Succeeds());
      ASSERT_TRUE(Send(*link.Client, "written"));
      // Only the server reads here, so over TLS 1.3 the tickets stay unread on the client's side
      // in all three cases.
      ASSERT_EQ(link.Server.Receive(7), "written");
      if (leftover == DATA)
      {
        // A TLS record holds at most 16,384 bytes, so this leaves two records, the second with
        // 3,616 bytes.
        ASSERT_TRUE(link.Server.Send(std::string(20'000, 'x')));
      }
      if (leftover == CLOSE_NOTIFY)
      {
        // Zero means that the close_notify is sent and the client's has not come yet.
        ASSERT_EQ(SSL_shutdown(link.Server.Connection()), 0);
      }

      auto accepted = std::async(std::launch::async, [&] { return link.Server.Accept(); });
      const Common::Error error = ThrownBy([&] { link.Client->Reconnect(); });
      EXPECT_THAT(error, Succeeds());
      // After a failure on either side the reads below could wait for ever.
      if (!accepted.get() || error.Failed())
        continue;
      ASSERT_TRUE(link.Server.Send("fresh"));
      EXPECT_EQ(Receive(*link.Client, 5), "fresh");
      EXPECT_TRUE(Send(*link.Client, "back"));
      EXPECT_EQ(link.Server.Receive(4), "back");
    }
  }

  // A server that leaves records and goes fails the handshake.
  Link link(server);
  ASSERT_THAT(link.Connect({.CipherMode = CIPHER_MODE_AES}), Succeeds());
  ASSERT_TRUE(link.Server.Send("unread"));
  // Ends the server's direction after the unread record, so the client meets the end of the stream
  // where it looks for a new handshake.
  shutdown(link.Server.Plain().Get(), SHUT_WR);
  ExpectHandshakeFailure(ThrownBy([&] { link.Client->Reconnect(); }));
}

TEST(Handshake, ReconnectPassesOverSixteenMiBOfTheOldConnectionAtMost)
{
  const Identity server = QuickIdentity();
  // Empty records of application data, each only a header, cost the most to pass over.
  constexpr uint64_t bound = uint64_t{16} << 20, header = 5;
  // 16 MiB are 16,777,216 bytes. 3,355,443 records take 16,777,215 of them and just fit, while one
  // more makes 16,777,220.
  for (const uint64_t records : {bound / header, bound / header + 1})
  {
    const bool fits = records * header <= bound;
    SCOPED_TRACE(fits);
    // TLS 1.3 would send tickets after the handshake, and they would count toward the bound beside
    // the flood.
    Link link(server, TLS1_2_VERSION);
    ASSERT_THAT(link.Connect({.CipherMode = CIPHER_MODE_AES}), Succeeds());
    // The zeros left in the last two bytes of each header are its length, and the bytes copied in
    // below are the record type and the version.
    Common::Bytes flood(records * header, 0);
    for (uint64_t at = 0; at < flood.size(); at += header)
      std::memcpy(&flood[at], "\x17\x03\x03", 3);
    // The flood is more than the socket buffers can be expected to hold, so it has to be sent
    // while the client reads. It goes out on the plain socket, past the server's TLS.
    auto accepted = std::async(std::launch::async, [&] {
      if (!link.Server.Plain().Send(flood))
        return false;
      if (fits)
        return link.Server.Accept();
      // So that a client without a bound does not wait for ever.
      link.Server.Plain().Shutdown();
      return false;
    });
    const Common::Error error = ThrownBy([&] { link.Client->Reconnect(); });
    EXPECT_EQ(accepted.get(), fits);
    if (fits)
      EXPECT_THAT(error, Succeeds());
    else
      EXPECT_THAT(error,
                  AllOf(FailsWith(SSL_CONNECT_FAILED), Says("more than 16 MiB of records of the old connection")));
  }
}

/// A stream whose reads wait for all that was asked for, partial or not, as a pipe's do.
class ExactReads final : public StreamSocket
{
public:
  explicit ExactReads(std::unique_ptr<StreamSocket> inner) : Inner(std::move(inner)) {}

  bool SetNoDelay(bool on) override { return Inner->SetNoDelay(on); }
  bool SetKeepAlive() override { return Inner->SetKeepAlive(); }
  bool Write(const void* data1, uint64_t size1, const void* data2, uint64_t size2, const void* data3,
             uint64_t size3) override
  {
    return Inner->Write(data1, size1, data2, size2, data3, size3);
  }
  // The flag that permits a partial read is dropped. A client that asks for more than the peer has
  // sent therefore blocks, where a plain socket would have returned the few bytes at hand.
  uint64_t Read(void* data1, uint64_t size1, void* data2, uint64_t size2, bool) override
  {
    return Inner->Read(data1, size1, data2, size2, false);
  }
  bool InterruptRead() override { return Inner->InterruptRead(); }
  void Shutdown() override { Inner->Shutdown(); }
  void Serialize(Common::Bytes& record, std::unique_ptr<SocketDescriptor>& descriptor) override
  {
    Inner->Serialize(record, descriptor);
  }
  Socket* GetSocket() override { return Inner->GetSocket(); }
  uint32_t QueryTransport() override { return Inner->QueryTransport(); }

private:
  const std::unique_ptr<StreamSocket> Inner;
};

TEST(Handshake, ReconnectWaitsForNoByteThatThePeerHasNotSent)
{
  const Identity server = QuickIdentity();
  const TempDir dir;
  const Listener agent = Listener::Local(dir / "pipe");
  for (const bool pipe : {true, false})
  {
    for (const int version : Versions)
    {
      for (const bool dropsTls : {false, true})
      {
        SCOPED_TRACE(testing::Message() << (pipe ? "pipe" : "exact reads") << ", version " << std::hex << version
                                        << (dropsTls ? ", dropping TLS" : ""));
        std::unique_ptr<StreamSocket> stream;
        RawPeer far(Common::Descriptor{});
        if (pipe)
        {
          stream = CreatePipeSocket(ConnectToNamedPipe((dir / "pipe").c_str(), 0));
          far = agent.Accept();
          // The word that opens the pipe has to be taken first, or the server would read it as the
          // start of the client's handshake.
          ASSERT_EQ(far.Receive(4).size(), 4u);
        }
        else
        {
          SocketPair pair = ConnectedPair();
          stream = std::make_unique<ExactReads>(CreateInterruptibleSocket(pair.Near.Release()));
          far = std::move(pair.Far);
        }
        Link link(std::move(stream), std::move(far));
        // A Link made from a stream presents no identity and sets no version by itself, unlike one
        // made from an identity.
        server.Present(link.Server.Context());
        SSL_CTX_set_max_proto_version(link.Server.Context(), version);
        ASSERT_THAT(link.Connect({.CipherMode = CIPHER_MODE_AES}), Succeeds());
        ASSERT_TRUE(link.Accepted);

        auto accepted = std::async(std::launch::async, [&] {
          if (link.Server.Accept())
            return true;
          // So that a client that waits for more does not wait for ever.
          link.Server.Plain().Shutdown();
          return false;
        });
        const Common::Error error =
          ThrownBy([&] { dropsTls ? ReconnectToDropTls(*link.Client) : link.Client->Reconnect(); });
        // Waiting for the server first lets its shutdown release a client that still waits for
        // bytes.
        ASSERT_TRUE(accepted.get());
        ASSERT_THAT(error, Succeeds());
        // Dropping TLS is expected to go through a TLS 1.2 handshake, whichever version the
        // connection had before.
        EXPECT_EQ(SSL_version(link.Server.Connection()), dropsTls ? TLS1_2_VERSION : version);
        ASSERT_TRUE(link.Server.Send("fresh"));
        EXPECT_EQ(Receive(*link.Client, 5), "fresh");
        EXPECT_TRUE(Send(*link.Client, "back"));
        EXPECT_EQ(link.Server.Receive(4), "back");
      }
    }
  }
}

/// Sends what was written to `written` since the last time, in one piece, so that it reaches the client as one.
bool Flush(RawPeer& peer, BIO& written)
{
  char* data = nullptr;
  // This gives a pointer into the BIO's own memory and not a copy, so the BIO may be reset only
  // after the bytes are sent.
  const long size = BIO_get_mem_data(&written, &data);
  const bool sent = peer.Send(Common::AsBytes(data, size));
  static_cast<void>(BIO_reset(&written));
  return sent;
}

TEST(Handshake, ReconnectKeepsWhatTheServerSendsRightAfterItsFirstFlight)
{
  // A server of TLS 1.3 may send data as soon as its Finished is out, before the client's: it comes behind the flight
  // that ends the search for the new handshake, and is the connection's, not the old one's.
  const Identity server = QuickIdentity();
  Link link(server);
  ASSERT_THAT(link.Connect({.CipherMode = CIPHER_MODE_AES}), Succeeds());
  auto accepted = std::async(std::launch::async, [&] {
    const Common::Owned<SSL, SSL_free> renewed(SSL_new(link.Server.Context()));
    // The server reads from the socket but writes to memory, so that Flush can send its first
    // flight and the early data together.
    BIO* const written = BIO_new(BIO_s_mem());
    // The connection takes over both BIOs, and BIO_NOCLOSE leaves the socket open for its owner.
    SSL_set_bio(renewed.get(), BIO_new_socket(link.Server.Plain().Get(), BIO_NOCLOSE), written);
    SSL_set_accept_state(renewed.get());
    char unused = 0;
    size_t count = 0;
    // The order is fixed. OpenSSL lets the server write early only once it has found the end of
    // the client's early data, here none. The flight must then be flushed, as the handshake can
    // end only when the client has answered it.
    if (SSL_read_early_data(renewed.get(), &unused, 1, &count) != SSL_READ_EARLY_DATA_FINISH ||
        !SSL_write_early_data(renewed.get(), "early", 5, &count) || !Flush(link.Server.Plain(), *written) ||
        SSL_do_handshake(renewed.get()) != 1 || SSL_write(renewed.get(), "later", 5) != 5)
      return false;
    return Flush(link.Server.Plain(), *written);
  });
  ASSERT_THAT(ThrownBy([&] { link.Client->Reconnect(); }), Succeeds());
  ASSERT_TRUE(accepted.get());
  // These bytes reached the client along with the handshake, so they are there only if Reconnect
  // handed on what it had read beyond it.
  EXPECT_EQ(Receive(*link.Client, 5, true), "early");
}

TEST(VerifyCallback, OverrideIsAskedAboutCertificatesThatOpenSslAccepts)
{
  const Identity root = QuickIdentity({.Subject = {{"CN", "root"}}, .Authority = true});
  const Identity server = QuickIdentity({.Issuer = &root});
  for (const bool overrides : {false, true})
  {
    std::vector<std::tuple<String, uint32_t, uint32_t, uint32_t>> asked;
    const auto callback = Judging(
      [&](const CertificateObject& certificate, CertificateCheckInfo& info) {
        asked.emplace_back(certificate.GetDisplayName(), info.X509Error, info.Depth, info.Status);
        // Refuses the server's own certificate, so the handshake fails if, and only if, the
        // callback is asked.
        return info.Depth != 0;
      },
      overrides);

    // A socket never trusts an authority, so this takes a context of its own.
    VerifyData data{u"", callback.get()};
    const Common::Owned<SSL_CTX, SSL_CTX_free> context(SSL_CTX_new(TLS_client_method()));
    // With root trusted OpenSSL finds no fault, so just the override can bring the callback into
    // play.
    X509_STORE_add_cert(SSL_CTX_get_cert_store(context.get()), root.Certificate.get());
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, VerifyCallback);
    // The context stores a bare pointer, so `data` has to outlive the connection.
    SSL_CTX_set_app_data(context.get(), &data);
    Link link(server);
    const auto accepted = std::async(std::launch::async, [&] { return link.Server.Accept(); });
    const OwnedConnection connection(SSL_new(context.get()));
    // One BIO serves both directions. SSL_set_bio then takes over a single reference, the one
    // released here.
    BIO* bio = CreateStreamSocketBio(*link.Stream).release();
    SSL_set_bio(connection.get(), bio, bio);

    EXPECT_EQ(SSL_connect(connection.get()) == 1, !overrides);
    // OpenSSL goes from the authority down to the server's certificate, so root comes first. With
    // no fault to report the error is 0xFFFFFFFF. Root has that value as its depth too, and the
    // server's certificate has 0, the depth that the callback refuses.
    const decltype(asked) all = {{u"root", 0xFFFFFFFF, 0xFFFFFFFF, 1}, {u"agent", 0xFFFFFFFF, 0, 1}};
    EXPECT_EQ(asked, overrides ? all : decltype(asked)());
  }
}

} // namespace
