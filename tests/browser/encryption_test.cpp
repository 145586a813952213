/*
 * Runs a client against a scripted agent and compares two accounts of each visit: the error that
 * the client returns and the events that the agent recorded on its connections. A test sets up the
 * agent's capabilities, option bytes, encryption answer and certificate, visits RawComponent, and
 * then calls Stop for the events. Many expectations fork on HasAnonymousSuites, because a libssl
 * without those suites fails before a byte of TLS goes out. The certificate tests add an Observer
 * as the caller's callback, and the last two call PolicyBasedCallback directly, without an agent.
 */
#include "browsing.h"

#include <browser/policy_callback.h>
#include <network/ssl/errors.h>
#include <ssl/certificate_object.h>
#include <support/certificates.h>
#include <support/trace_log.h>

#include <common/registry/registry.h>

#include <filesystem>
#include <regex>

namespace
{

// The lambda captures the identity by copy, so the settings may outlive the argument, as they do
// when a temporary from MakeAgentIdentity is passed.
AgentSettings WithIdentity(const Identity& identity)
{
  return {.PrepareTls = [=](SSL_CTX* context) {
    identity.Present(context);
    // From TLS 1.3 on the suite would not show the cipher mode.
    SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
  }};
}

Identity MakeAgentIdentity()
{
  return MakeIdentity({.Subject = {{"CN", "echo-agent"}}});
}

/// What the agent saw, with one word for each cipher mode and without the connect request.
std::string Summary(const std::vector<std::string>& connections)
{
  std::string text;
  for (const std::string& events : connections)
    text += (text.empty() ? "" : " | ") + events;
  // "tcp, options 1100, query 00, hello, TLS ADH-AES128-SHA, connect 0004000000000000800500,
  // encrypted" becomes "options 1100, query 00, anonymous, encrypted". The separators between
  // connections are already in place here, so a connection reduced to nothing still keeps its
  // position.
  for (const auto& [pattern, word] : {std::pair{"tcp(, )?|hello, TLS |connect 0004000000000000800500, ", ""},
                                      {"ADH-AES128-SHA", "anonymous"},
                                      {"ECDHE-RSA-AES128-GCM-SHA256", "aes"},
                                      {"DHE-RSA-AES128-SHA", "dhe"}})
    text = std::regex_replace(text, std::regex(pattern), word);
  return text;
}

TEST(Encryption, IsNegotiated)
{
  RUN_IN_SANDBOX();
  // The expectation for a client that connects twice: the same exchange on both connections, with
  // "plain" on the second alone. "query 00, anonymous" gives "query 00, anonymous | query 00,
  // anonymous, plain".
  const auto twice = [](const std::string& start) { return start + " | " + start + ", plain"; };
  const struct
  {
    uint32_t Encryption, Certificates;
    // Rows with 00 or 04 have no options in Seen; rows with 20 or 24 have them wherever Options is
    // not empty.
    uint16_t Capabilities;
    const char *Options, *Answer; ///< The agent's.
    // The first option byte that the client sends follows from its policy: hex 14, plus
    // Encryption, plus 20 for each step of Certificates. So {1, 2} gives 14 + 1 + 40 = 55, and {2,
    // 1} gives 14 + 2 + 20 = 36.
    std::string Seen;
    // Empty where the visit must succeed. An error given here must also have been raised in
    // ProcessSsl.
    std::optional<Common::CodedMessage> Error = {};
  } cases[] = {
    // Without the option exchange.
    {0, 0, 0x00, "", "", "plain"},
    {0, 2, 0x04, "", "", "plain"},
    {0, 0, 0x20, "", "", "plain"},
    {2, 0, 0x20, "", "", "", SERVER_WITHOUT_ENCRYPTION},
    {1, 0, 0x00, "", "00 01", "query 00, anonymous, encrypted"},
    {1, 0, 0x04, "", "01 00", twice("query 00, anonymous")},
    {2, 0, 0x04, "", "00 01", "query 01, anonymous, encrypted"},
    {2, 0, 0x04, "", "00 00", "query 01", ENCRYPTION_NOT_AVAILABLE},
    // The two policies do not agree.
    {0, 0, 0x24, "3200", "", "options 1400", SERVER_REQUIRES_ENCRYPTION},
    {2, 0, 0x24, "5000", "", "options 1600", ENCRYPTION_NOT_AVAILABLE},
    {1, 0, 0x24, "5100", "", "options 1500", SERVER_REQUIRES_CERTIFICATE_AUTHENTICATION},
    {1, 2, 0x24, "1100", "", "options 5500", SERVER_LACKS_CERTIFICATE_AUTHENTICATION},
    // They agree.
    {0, 0, 0x24, "3100", "", "options 1400, plain"},
    {0, 0, 0x24, "3000", "00 01", twice("options 1400, query 00, anonymous")},
    {1, 0, 0x20, "3000", "00 01", twice("options 1500, query 00, anonymous")},
    {1, 0, 0x24, "3200", "01 01", "options 1500, query 00, anonymous, encrypted"},
    {1, 0, 0x24, "3100", "00 00", twice("options 1500, query 00, anonymous")},
    {2, 0, 0x24, "3100", "00 00", "options 1600, query 00, anonymous, encrypted"},
    // Certificates.
    {1, 1, 0x24, "3100", "00 01", "options 3500, query 00, dhe, encrypted"},
    {2, 1, 0x24, "3100", "00 00", "options 3600, query 00, anonymous, encrypted"},
    {1, 2, 0x24, "0100", "00 01", "options 5500, query 01, aes, encrypted"},
    {1, 2, 0x24, "3000", "00 01", twice("options 5500, query 01, aes")},
    {2, 2, 0x24, "3100", "00 00", "options 5600, query 01", SERVER_CANNOT_START_CERTIFICATE_TLS},
    // Malformed answers.
    {0, 0, 0x24, "32", "", "options 1400, plain"},
    {1, 1, 0x04, "", "01", "query 00, plain"},
    {2, 0, 0x24, "3100", "01", "options 1600, query 00", ENCRYPTION_NOT_AVAILABLE},
    {1, 2, 0x04, "", "01 01 01", "query 01", SERVER_CANNOT_START_CERTIFICATE_TLS},
  };
  // One identity serves all rows. Each row overwrites the same three fields and starts an agent of
  // its own, so no setting carries over from the row before.
  AgentSettings settings = WithIdentity(MakeAgentIdentity());
  for (const auto& c : cases)
  {
    SCOPED_TRACE(&c - cases);
    settings.Capabilities = c.Capabilities;
    settings.Options = Hex(c.Options);
    settings.Encryption = Hex(c.Answer);
    Agent agent(settings);
    std::string seen = c.Seen;
    ErrorMatcher outcome = c.Error ? AllOf(FailsWith(*c.Error), RaisedAt("ProcessSsl")) : Succeeds();
    // Cuts at the first mention, so the second connection of a `twice` row goes too: "options
    // 1400, query 00, anonymous | ..." leaves "options 1400, query 00". The rows this applies to
    // all expect success in the table, so no expected error is lost when the outcome is replaced.
    if (!HasAnonymousSuites() && seen.find("anonymous") != std::string::npos)
    {
      // Anonymous TLS fails before its first byte, and so ends the attempt.
      seen.resize(seen.find(", anonymous"));
      outcome = AllOf(FailsWith(SSL_CIPHER_SETUP_FAILED), Says("no finite-field Diffie-Hellman"));
    }
    // Without the DHE suites, mode 3 takes the first of "ALL" that the agent's certificate allows.
    if (!HasAnonymousSuites())
      seen = std::regex_replace(seen, std::regex("dhe"), "ECDHE-RSA-AES256-GCM-SHA384");
    // The third policy value trusts self-signed certificates. The agent's identity has no issuer,
    // so the rows that reach TLS with a certificate depend on it.
    EXPECT_THAT(Client(agent, {c.Encryption, c.Certificates, true}).Visit(RawComponent), outcome);
    EXPECT_EQ(Summary(agent.Stop()), seen);
  }
}

TEST(Encryption, IsAnonymousByDefaultWhereTheLibraryHasIt)
{
  RUN_IN_SANDBOX();
  Agent agent;
  const Common::Error error = Client(agent, EncryptionPolicy{}).Visit(RawComponent);
  if (HasAnonymousSuites())
  {
    EXPECT_THAT(error, Succeeds());
    // Compared without Summary, so this also pins the suite and the connect request that Summary
    // hides. The options are 11 and not the table's 15, as the default policy does not trust
    // self-signed certificates.
    EXPECT_THAT(agent.Stop(), ElementsAre("tcp, options 1100, query 00, hello, TLS ADH-AES128-SHA, "
                                          "connect 0004000000000000800500, encrypted"));
    return;
  }
  // No byte of TLS has gone out.
  EXPECT_THAT(error, AllOf(FailsWith(SSL_CIPHER_SETUP_FAILED), Says("no finite-field Diffie-Hellman key exchange"),
                           Says("Encryption with certificates still works")));
  EXPECT_THAT(agent.Stop(), ElementsAre("tcp, options 1100, query 00"));
}

/// The texts of the chain, one record to a line.
std::string TextsOf(const Common::Error& error)
{
  std::string texts;
  // An error without records has no head, which gives an empty text.
  for (const Common::ErrorRecord* record = error.Head(); record; record = record->Next)
    texts += Common::ToUtf8(record->Text()) + '\n';
  return texts;
}

TEST(Encryption, WorksWhereTheLibraryLacksAnonymousSuitesOnceItsHintIsFollowed)
{
  RUN_IN_SANDBOX();
  if (HasAnonymousSuites())
    GTEST_SKIP() << "this libssl has the anonymous suites, so it needs no hint";
  // A self-signed certificate for its name, and the settings are the machine's.
  Agent agent;
  // Builds the configuration and the client anew on each call, so that the second visit can pick
  // up the registry values written after the first.
  const auto visit = [&] {
    ComputerBrowserConfig config(false);
    config.ServerUDPPort = agent.UdpPort();
    config.ServiceName = "svc";
    return Client(config).Visit(RawComponent);
  };
  const std::string hint = TextsOf(visit());
  // The matches hold iterators into `hint`, which therefore has to stay alive and unchanged until
  // their last use below.
  std::smatch certificates, file, trust;
  ASSERT_TRUE(std::regex_search(hint, certificates,
                                std::regex(R"(set the value (\w+) of the registry key HKEY_LOCAL_MACHINE\\(\S+) to )"
                                           R"(the text (\d+))")))
    << hint;
  ASSERT_TRUE(std::regex_search(hint, file, std::regex(R"(keeps that key in the file (\S+)\))"))) << hint;
  ASSERT_TRUE(std::regex_search(hint, trust,
                                std::regex(R"(self-signed one when the value (\w+) of the same key is )"
                                           R"(the text (\d+))")))
    << hint;
  EXPECT_THAT(hint, HasSubstr("names the computer (echo-agent)"));

  {
    // These handles are closed at the end of the block, before the file is looked for and the
    // second visit starts.
    std::unique_ptr<Common::RegKey> machine, key;
    ASSERT_THAT(Common::CreateRegistry(machine, Common::HKEY_LOCAL_MACHINE), Succeeds());
    ASSERT_THAT(machine->CreateSubkey(Common::ToUtf16(certificates[2].str()).c_str(), key), Succeeds());
    for (const std::smatch* setting : {&certificates, &trust})
    {
      std::unique_ptr<Common::RegValue> value;
      ASSERT_THAT(key->CreateValue(Common::ToUtf16((*setting)[1].str()).c_str(), value), Succeeds());
      // The text to store is the last group of either pattern: group 3 of `certificates`, whose
      // group 2 is the key's path, and group 2 of `trust`.
      ASSERT_THAT(value->SetValue(Common::ToUtf16(setting->str(setting->size() - 1))), Succeeds());
    }
  }
  EXPECT_TRUE(std::filesystem::exists(file[1].str())) << file[1];
  EXPECT_THAT(visit(), Succeeds());
  // The default agent is not held to TLS 1.2 as WithIdentity's is, so a suite of TLS 1.3 appears
  // here.
  EXPECT_THAT(agent.Stop(), ElementsAre(HasSubstr("options 1100, query 00"),
                                        HasSubstr("options 5500, query 01, hello, TLS TLS_AES_256_GCM_SHA384")));
}

TEST(Encryption, PrefersAes256WhenToldAndTracesItsSteps)
{
  RUN_IN_SANDBOX();
  const bool anonymous = HasAnonymousSuites();
  AgentSettings settings = anonymous ? AgentSettings{} : WithIdentity(MakeAgentIdentity());
  settings.Encryption = Hex(anonymous ? "01 00" : "01 01");
  Agent agent(settings);
  EncryptionPolicy policy = UsualEncryption();
  policy.Encryption = POLICY_REQUIRED;
  ComputerBrowserConfig config = ConfigFor(agent.UdpPort(), policy);
  config.Encryption.EncryptionCipherPreference = 1;
  // Has to exist before the visit, whose trace it collects.
  const TraceLog log;
  EXPECT_THAT(Client(config).Visit(RawComponent), Succeeds());
  std::vector<TraceRecord> expected;
  for (const char* text : {"Query server for ssl options", "Server requires encryption"})
    expected.push_back({1, 3, 0, text});
  if (anonymous)
    expected.push_back({1, 3, 0, "Server can't start encryption"});
  expected.push_back({1, 3, 0, "Start SSL"});
  // 18 is OpenSSL's result for a self-signed certificate at the end of the chain. The step is
  // traced although the policy then accepts the certificate; an anonymous handshake has no
  // certificate to verify.
  if (!anonymous)
    expected.push_back({1, 3, SSL_VERIFY_RESULT, "Verify result for certificate is 18."});
  expected.push_back(
    {1, 3, 0, anonymous ? "SSL connection using ADH-AES256-SHA" : "SSL connection using ECDHE-RSA-AES256-GCM-SHA384"});
  EXPECT_EQ(log.Records(), expected);
}

TEST(Encryption, BelongsToOneAttempt)
{
  RUN_IN_SANDBOX();
  // The fixed port lets the second agent take the place of the first under the address that the
  // client already knows. `emplace` destroys the old agent before it makes the new one, so the
  // port is free again.
  std::optional<Agent> agent(std::in_place, AgentSettings{.TcpPort = 4000, .Options = Hex("3000")});
  const Client client(*agent);
  EXPECT_THAT(client.Visit(RawComponent), Succeeds());
  EXPECT_THAT(agent->Stop(), ElementsAre(testing::_, EndsWith("plain")));

  // Remembering that the agent had encryption off would drop TLS here.
  agent.emplace(AgentSettings{.TcpPort = 4000, .Options = {}});
  EXPECT_THAT(client.Visit(RawComponent), Succeeds());
  EXPECT_THAT(agent->Stop(), ElementsAre(EndsWith("encrypted")));
}

TEST(Encryption, IsKeptWhileAParallelConnectDropsIt)
{
  RUN_IN_SANDBOX();
  Common::Event asked(true, false);
  Common::Event overtaken(true, false);
  // Holds back the first agent's answer until the second visit is over, which puts one whole
  // connect inside the other. The wait is bounded, so a failure cannot hang the test. The events
  // are declared before the agents because this lambda refers to them.
  const auto answerLate = [&](uint16_t, Common::ByteView) {
    asked.Set();
    EXPECT_TRUE(overtaken.Wait(PatienceMs));
    return Hex("00 0000");
  };
  // To the browser these are one computer, and a connect goes to its newest address.
  Agent keeping({.UdpPort = 4000, .Answer = answerLate});
  Agent dropping({.Address = "127.0.0.2", .UdpPort = 4000, .Options = Hex("3000")});
  Client client(keeping);
  std::jthread first([&] { EXPECT_THAT(client.Visit(RawComponent), Succeeds()); });
  // The second address may be added only once the first visit has reached its agent; earlier, that
  // visit could go to the newer address instead.
  ASSERT_TRUE(asked.Wait(PatienceMs));

  client.Browser.AddTarget(At("127.0.0.2", 4000));
  AwaitReply(client.Browser, "127.0.0.2", [&] { client.Browser.StartBrowsing(1); });
  EXPECT_THAT(client.Visit(RawComponent), Succeeds());
  overtaken.Set();
  // The first visit has to end before its agent is stopped and its events are compared.
  first.join();
  EXPECT_THAT(keeping.Stop(), ElementsAre(EndsWith("encrypted")));
  EXPECT_THAT(dropping.Stop(), ElementsAre(testing::_, EndsWith("plain")));
}

// Stands in for the caller: answers each question with `Accepts` and keeps the statuses in the
// order they came. It expects the host name and caller data of a visit to RawComponent on
// echo-agent, so a test that uses other values fails inside Check.
struct Observer final : CheckCertificateCallback
{
  bool Check(const CertificateObject*, CertificateCheckInfo& info) override
  {
    EXPECT_EQ(info.HostName, u"echo-agent");
    EXPECT_EQ(info.CallerData, RawComponent);
    Statuses.push_back(info.Status);
    return Accepts;
  }

  // When true, the observer is asked about certificates that passed verification as well.
  bool OverridePreverify() const override { return SeesAll; }

  bool Accepts = false;
  bool SeesAll = false;
  std::vector<uint32_t> Statuses;
};

TEST(AgentCertificate, IsJudgedByThePolicyAndThenByTheCaller)
{
  RUN_IN_SANDBOX();
  const auto make = [](CertificateOptions options) {
    options.Key = KeyKind::Elliptic;
    return MakeIdentity(options);
  };
  const Identity authority = make({.Subject = {{"CN", "authority"}}, .Authority = true});
  // Differs from the computer's name in case alone and is still accepted, so the comparison must
  // ignore case.
  const Identity selfSigned = make({.DnsNames = {"ECHO-agent"}});
  const Identity misnamed = make({.DnsNames = {"other"}});
  const Identity expired = make({.DnsNames = {"echo-agent"}, .NotAfter = "210101000000Z"});
  const Identity unknownIssuer = make({.DnsNames = {"echo-agent"}, .Issuer = &authority});
  const struct
  {
    const Identity& Shown;
    bool TrustSelfSigned;
    // Empty means that no callback is passed at all, which differs from one that refuses: a
    // refusing callback still records that it was asked.
    std::optional<bool> CallerAccepts;
    bool Connects;
    // The status of the first question, or 0 if the callback must not be asked. A certificate that
    // the policy accepts is not put to it, so in the second row even a refusing caller connects.
    uint32_t FirstAsked = 0;
  } cases[] = {
    {selfSigned, true, {}, true},
    {selfSigned, true, false, true},
    {selfSigned, false, {}, false},
    {selfSigned, false, false, false, CERTIFICATE_NOT_VERIFIED},
    {selfSigned, false, true, true, CERTIFICATE_NOT_VERIFIED},
    {misnamed, true, {}, false},
    {misnamed, true, false, false, CERTIFICATE_NAME_MISMATCH},
    {misnamed, true, true, true, CERTIFICATE_NAME_MISMATCH},
    {expired, true, {}, false},
    {unknownIssuer, true, {}, false},
    {unknownIssuer, false, true, true, CERTIFICATE_NOT_VERIFIED},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(&c - cases);
    const Agent agent({.PrepareTls = [&](SSL_CTX* context) { c.Shown.Present(context); }});
    Observer observer;
    observer.Accepts = c.CallerAccepts.value_or(false);
    const Common::Error error = Client(agent, {POLICY_REQUIRED, POLICY_REQUIRED, c.TrustSelfSigned})
                                  .Visit(RawComponent, nullptr, c.CallerAccepts ? &observer : nullptr);
    EXPECT_EQ(error.Holds(SSL_CONNECT_FAILED), !c.Connects) << testing::PrintToString(error);
    EXPECT_EQ(observer.Statuses.empty() ? 0 : observer.Statuses.front(), c.FirstAsked);
  }
}

TEST(AgentCertificate, ThatIsVerifiedReachesOnlyACallerWhoSeesAllAndIsStillThere)
{
  Observer observer;
  PolicyBasedCallback callback({}, &observer, u"echo-agent", RawComponent);
  // The name is empty and the status is "not verified", yet the observer sees echo-agent and
  // CERTIFICATE_VERIFIED: the callback fills in both before it asks.
  CertificateCheckInfo info{.HostName = {}, .Status = CERTIFICATE_NOT_VERIFIED};
  EXPECT_TRUE(callback.Check(nullptr, info));
  observer.SeesAll = true;
  EXPECT_FALSE(callback.Check(nullptr, info));
  observer.Accepts = true;
  // From here the observer's consent no longer counts. The check fails although `Accepts` is true,
  // and no second status is recorded.
  callback.ForgetObserver();
  EXPECT_FALSE(callback.Check(nullptr, info));
  EXPECT_THAT(observer.Statuses, ElementsAre(CERTIFICATE_VERIFIED));
}

TEST(AgentCertificate, MustNameTheComputerEvenWhenItsChainIsVerified)
{
  const Identity identity = MakeIdentity({.DnsNames = {"echo-agent"}, .Key = KeyKind::Elliptic});
  // The certificate object takes ownership of what it is given, so it gets a duplicate and
  // `identity` keeps its own.
  const CertificateObjectImpl certificate(OwnedCertificate(X509_dup(identity.Certificate.get())), nullptr, nullptr);
  const auto accepts = [&](const char16_t* computer, uint32_t depth) {
    CertificateCheckInfo info{.HostName = {}, .Depth = depth};
    return PolicyBasedCallback({POLICY_REQUIRED, POLICY_REQUIRED}, nullptr, computer, 0).Check(&certificate, info);
  };
  EXPECT_TRUE(accepts(u"echo-agent", 0));
  EXPECT_FALSE(accepts(u"other", 0));
  // Depth 0 is the agent's own certificate, whose name must match. With NONE the name is not
  // compared, so "other" passes.
  EXPECT_TRUE(accepts(u"other", CertificateCheckInfo::NONE));
}

} // namespace
