/*
 * Lets a client connect to scripted agents and checks which authentication method, messages and
 * errors result. Factory hands out authenticators that play a list of moves, and Answering
 * supplies the agent's replies, so a test fixes both sides of the exchange. What the agent saw
 * comes back from Stop as one line per connection, and what the authenticators were given gathers
 * in Factory::Calls. Later tests add TLS renegotiation, agents that hang up at a chosen event, the
 * credentials callback and the sharing of sessions.
 */
#include "browsing.h"

#include <network/ssl/errors.h>
#include <support/certificates.h>
#include <support/trace_log.h>

namespace
{

/// Makes authenticators that play a script, and notes what they are given.
struct Factory final : AuthenticatorFactory
{
  // One reply of Step: the result it returns and the token it writes.
  struct Move
  {
    uint32_t Result;
    std::string Token;
  };

  // Keeps no position of its own: the script, the place in it and the log belong to the factory,
  // so a second authenticator goes on where the first one stopped.
  struct Player final : Authenticator
  {
    explicit Player(Factory& owner) : Owner(owner) { ++Owner.Alive; }

    // More than a message can carry, so that the scripted tokens of up to 65534 bytes reach the
    // client's own limit.
    uint32_t MaxTokenSize() override { return 70'000; }

    uint32_t Step(const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t* outputLength) override
    {
      // The length works both ways: it brings in the room in the buffer and takes out the size of
      // the token. The token is therefore copied before the length is overwritten.
      EXPECT_EQ(*outputLength, MaxTokenSize());
      // Empty input is not logged, so a first step leaves no entry.
      if (inputLength != 0)
        Owner.Calls.emplace_back(Common::AsText({input, inputLength}));
      // The script starts over when it is used up. It cannot be empty here, where the remainder
      // would divide by zero, because Create then returns null.
      const Move& move = Owner.Script.at(Owner.Played++ % Owner.Script.size());
      move.Token.copy(reinterpret_cast<char*>(output), *outputLength);
      *outputLength = move.Token.size();
      return move.Result;
    }

    void Destroy() override
    {
      // Has to come before the delete, after which Owner can no longer be reached through this
      // object.
      --Owner.Alive;
      delete this;
    }

    Factory& Owner;
  };

  explicit Factory(std::vector<Move> script = {{Authenticator::COMPLETE, "T"}}) : Script(std::move(script)) {}
  // Each authenticator must have been destroyed by now, so every test that uses a factory also
  // checks for leaks.
  ~Factory() override { EXPECT_EQ(Alive, 0); }

  uint32_t SupportedMethods() override { return Methods; }

  Authenticator* Create(uint32_t method, const char16_t* target, const char16_t* user,
                        const char16_t* password) override
  {
    EXPECT_EQ(String(target), u"svc/echo-agent");
    // The method is logged in decimal: 0x20 with ann and secret reads "32 ann:secret".
    Calls.push_back(std::to_string(method) + ' ' + Common::ToUtf8(user) + ':' + Common::ToUtf8(password));
    // Runs once the credentials have been logged but before the authenticator exists, so a test
    // can change the stored ones in the middle of a connection.
    OnCreate();
    return Script.empty() ? nullptr : new Player(*this);
  }

  std::vector<Move> Script;
  uint32_t Methods = 0x78;
  std::function<void()> OnCreate = [] {};
  std::vector<std::string> Calls;
  size_t Played = 0;
  int Alive = 0;
};

constexpr uint32_t Complete = Authenticator::COMPLETE;
constexpr uint32_t Continue = Authenticator::CONTINUE;
constexpr uint32_t Failed = Authenticator::FAILED;
constexpr EncryptionPolicy Plain{POLICY_OFF};

/// An agent that gives these answers in turn, and then repeats the last.
AgentSettings Answering(uint16_t capabilities, const std::vector<const char*>& answers)
{
  return {.Capabilities = capabilities,
          .Answer = [=, next = std::make_shared<std::atomic<size_t>>()](uint16_t, Common::ByteView) {
            // The counter is shared by all copies of the function and runs on across connections.
            // With two answers the third request gets the second one again. The pointers are kept
            // as they are, so they have to outlive the agent.
            return Hex(answers[std::min((*next)++, answers.size() - 1)]);
          }};
}

void SetPassword(Client& client, const char16_t* userName, const char16_t* password)
{
  ::SetPassword(*client.Browser.OpenDir(client.Computer.get()), userName, password);
}

TEST(Authentication, TakesAsManyStepsAsTheAgentAsksFor)
{
  RUN_IN_SANDBOX();
  // The client reacts to a refusal by asking for credentials. No callback is installed in this
  // test, and that becomes the cause of the error.
  const ErrorMatcher refused = AllOf(FailsWith(ACCESS_DENIED), RaisedAt("ProcessConnect"),
                                     Because(AllOf(FailsWith(NO_CREDENTIALS_CALLBACK), RaisedAt("AskPassword", 568))));
  // After 000400 come the method 0x20, the token length 1, the component 0x10, the version 5 and
  // the token "A", all numbers little-endian. These 11 bytes before the token limit it to 65535 -
  // 11 = 65524 bytes. A step has just a 2-byte length in front, which leaves 65533. The cases with
  // one byte more are refused before anything is sent.
  const std::string request = "tcp, connect 000400200001001000050041";
  const struct
  {
    std::vector<Factory::Move> Script;
    // An answer is a code, a 16-bit length and a token. Here 00 and 03 accept, 01 asks for another
    // step, 02 and 05 refuse, and 04 reports the protocol as unavailable.
    std::vector<const char*> Answers;
    ErrorMatcher Outcome;
    std::string Seen;
    // The agent's tokens that reached the authenticator. After COMPLETE they are no longer passed
    // on: in the third case 'x' is missing here, and the step carries "A" again.
    std::vector<std::string> Inputs = {};
  } cases[] = {
    {{{Complete, "A"}}, {"03 0000"}, Succeeds(), request + ", plain"},
    {{{Continue, "A"}, {Continue, "BB"}, {Complete, ""}},
     {"01 0100 'x'", "00 0200 'yz'"},
     Succeeds(),
     request + ", step 02004242, plain",
     {"x", "yz"}},
    {{{Complete, "A"}}, {"01 0100 'x'", "00 0000"}, Succeeds(), request + ", step 010041, plain"},
    // The authenticator is not convinced.
    {{}, {"00 0000"}, refused, "tcp"},
    {{{Failed, ""}}, {"00 0000"}, refused, "tcp"},
    {{{Continue, "A"}}, {"00 0000"}, refused, request},
    {{{Continue, "A"}, {Failed, ""}}, {"01 0000"}, refused, request},
    // The agent is not.
    {{{Continue, "A"}}, {"02 0100 'x'"}, refused, request},
    {{{Complete, "A"}}, {"05 0000"}, refused, request},
    {{{Complete, "A"}}, {"04 0000"}, FailsWith(PROTOCOL_UNAVAILABLE), request},
    {{{Complete, "A"}}, {"00 00"}, FailsWith(BAD_CONNECT_REPLY), request},
    {{{Complete, "A"}}, {"00 0000 'x'"}, FailsWith(BAD_CONNECT_REPLY), request},
    {{{Complete, "A"}}, {"01 0000", "00 0100"}, refused, request + ", step 010041"},
    // The longest tokens that fit, and those that do not.
    {{{Continue, std::string(65524, 'U')}, {Complete, std::string(65533, 'U')}},
     {"01 0000", "00 0000"},
     Succeeds(),
     "tcp, connect 0004002000f4ff10000500" + std::string(2 * 65524, '5') + ", step fdff" + std::string(2 * 65533, '5') +
       ", plain"},
    {{{Complete, std::string(65525, 'U')}}, {"00 0000"}, refused, "tcp"},
    {{{Continue, "A"}, {Complete, std::string(65534, 'U')}}, {"01 0000"}, refused, request},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(&c - cases);
    Agent agent(Answering(0x20, c.Answers));
    Factory factory(c.Script);
    EXPECT_THAT(Client(agent, Plain).Visit(RawGuardedComponent, &factory), c.Outcome);
    EXPECT_THAT(agent.Stop(), ElementsAre(c.Seen));
    // The first entry is the one that Create logs, so the inputs start after it.
    EXPECT_EQ(std::vector(factory.Calls.begin() + 1, factory.Calls.end()), c.Inputs);
  }
}

TEST(Authentication, GivesUpOnAnAgentThatNeverDecides)
{
  RUN_IN_SANDBOX();
  // An agent that asks for no more than this many steps is still heard out.
  constexpr size_t enough = 256;
  // One answer goes to the connect request and 256 to the steps. If the last of these 257 accepts,
  // the client succeeds after step 256; if it asks once more, the client gives up without sending
  // step 257.
  const std::vector<const char*> patient(enough + 1, "01 0000");
  const struct
  {
    std::vector<const char*> Answers;
    ErrorMatcher Outcome;
  } cases[] = {
    {[&] {
       auto answers = patient;
       answers.back() = "00 0000";
       return answers;
     }(),
     Succeeds()},
    {patient, AllOf(FailsWith(ACCESS_DENIED), RaisedAt("ProcessConnect"))},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(&c - cases);
    std::atomic<size_t> steps = 0;
    AgentSettings settings = Answering(0x20, c.Answers);
    // Without a bound the client would go on until the agent hangs up.
    settings.OnEvent = [&](const std::string& event) { return !event.starts_with("step") || ++steps < 100 * enough; };
    Agent agent(settings);
    Factory factory({{Complete, "A"}});
    EXPECT_THAT(Client(agent, Plain).Visit(RawGuardedComponent, &factory), c.Outcome);
    agent.Stop();
    EXPECT_EQ(steps, enough);
  }
}

// A factory may come from a host that knows no more than the order of the operations, so Create returns what any
// caller can take from a register.
static_assert(std::is_same_v<decltype(&AuthenticatorFactory::Create),
                             Authenticator* (AuthenticatorFactory::*)(uint32_t, const char16_t*, const char16_t*,
                                                                      const char16_t*)>);

TEST(Authentication, ReleasesEachReferenceThatCreateGaveAndNoMore)
{
  RUN_IN_SANDBOX();
  /// Hands out one authenticator that it keeps a reference to, and plays a script with it.
  struct Keeper final : AuthenticatorFactory, Authenticator
  {
    uint32_t SupportedMethods() override { return 0x10; }
    Authenticator* Create(uint32_t, const char16_t*, const char16_t*, const char16_t*) override
    {
      // Adds the reference that the caller has to release. The keeper's own one remains, so the
      // count has to be back at 1 after each case and Destroy is never due.
      ++References;
      ++Created;
      return this;
    }
    uint32_t MaxTokenSize() override { return 16; }
    uint32_t Step(const uint8_t*, uint32_t, uint8_t*, uint32_t* outputLength) override
    {
      *outputLength = 0;
      // Counts on across both authenticators, and at throws if the client takes more steps than
      // the script has.
      return Results.at(Stepped++);
    }
    void Destroy() override { ++Destroyed; }
    uint64_t Held() const { return References; }

    std::vector<uint32_t> Results;
    size_t Created = 0, Stepped = 0, Destroyed = 0;
  };

  const struct
  {
    std::vector<uint32_t> Results;
    const char* Answer;
    size_t Created;
  } cases[] = {
    {{Complete}, "00 0000", 1},
    {{Complete}, "02 0000", 1},
    {{Continue, Complete}, "01 0000", 1},
    // Method 10 with a user name and a password falls back to method 0, with a second authenticator.
    {{Failed, Complete}, "00 0000", 2},
    {{Failed, Failed}, "00 0000", 2},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(&c - cases);
    Agent agent(Answering(0x30, {c.Answer, "00 0000"}));
    Client client(agent, Plain);
    SetPassword(client, u"u", u"p");
    Keeper keeper;
    keeper.Results = c.Results;
    // Some cases succeed and others fail; the references have to balance either way, so the
    // outcome is ignored.
    static_cast<void>(client.Visit(GuardedComponent, &keeper));
    EXPECT_EQ(keeper.Created, c.Created);
    EXPECT_EQ(keeper.Held(), 1U);
    EXPECT_EQ(keeper.Destroyed, 0U);
  }
}

TEST(Authentication, IsLeftOutForOpenComponentsAndWithoutAFactory)
{
  RUN_IN_SANDBOX();
  // The three answers go to the three visits below, one each.
  Agent agent(Answering(0x20, {"03 0000", "00 0000", "04 0000"}));
  const Client client(agent, Plain);
  Factory factory;
  // Fails the test if the client asks for credentials, which it must not do when no authenticator
  // was involved.
  const ScopedCredentialsCallback neverAsked([](i_dir*, const char16_t*) { return (ADD_FAILURE(), false); });
  EXPECT_THAT(client.Visit(RawComponent, &factory), Succeeds());
  EXPECT_THAT(client.Visit(RawGuardedComponent), Succeeds());
  // Without a factory the code 04 is a plain denial with no further cause, whereas with a method
  // in use it means an unavailable protocol.
  EXPECT_THAT(client.Visit(RawGuardedComponent), AllOf(FailsWith(ACCESS_DENIED), Because(Succeeds())));
  EXPECT_THAT(factory.Calls, IsEmpty());
  EXPECT_EQ(agent.Stop().at(1), "tcp, connect 0004000000000010000500, plain");
}

TEST(Authentication, ChoosesTheMethodAndTheTransport)
{
  RUN_IN_SANDBOX();
  // The method stands after 000400, so 0004004000 means 0x40. That one uses the pipe, and is
  // passed over when the factory lacks it or a user name is set. The next rows take away further
  // methods and get 0x20, 0x10 and 0x08. The raw component gets 0x10 with the local host and no
  // user name; a user name or another host turns that into method 0.
  const struct
  {
    uint16_t Capabilities;
    uint32_t Supported;
    uint16_t Component;
    const char* Host;
    const char16_t* User;
    const char* Start;
  } cases[] = {
    {0x78, 0x78, GuardedComponent, "127.0.0.1", u"", "pipe 02000000, connect 0004004000"},
    {0x78, 0x38, GuardedComponent, "127.0.0.1", u"", "tcp, connect 0004002000"},
    {0x78, 0x78, GuardedComponent, "127.0.0.1", u"u", "tcp, connect 0004002000"},
    {0x58, 0x78, GuardedComponent, "127.0.0.2", u"u", "tcp, connect 0004001000"},
    {0x48, 0x78, GuardedComponent, "127.0.0.2", u"", "tcp, connect 0004000800"},
    {0x18, 0x78, RawGuardedComponent, "127.0.0.1", u"", "tcp, connect 0004001000"},
    {0x18, 0x78, RawGuardedComponent, "127.0.0.1", u"u", "tcp, connect 0004000000"},
    {0x18, 0x78, RawGuardedComponent, "127.0.0.2", u"", "tcp, connect 0004000000"},
  };
  for (const auto& c : cases)
  {
    // Clears the path that the previous round used, so that the pipe belongs to the agent of this
    // one.
    std::filesystem::remove("/var/run/korvane-agent");
    Agent agent({.Capabilities = c.Capabilities, .Address = c.Host, .PipePath = "/var/run/korvane-agent"});
    Client client(ConfigFor(agent.UdpPort(), Plain), c.Host);
    SetPassword(client, c.User, nullptr);
    Factory factory;
    factory.Methods = c.Supported;
    EXPECT_THAT(client.Visit(c.Component, &factory), Succeeds());
    EXPECT_THAT(agent.Stop(), ElementsAre(testing::StartsWith(c.Start))) << &c - cases;
  }
}

TEST(Authentication, FallsBackToNoMethodOnlyWithFullCredentials)
{
  RUN_IN_SANDBOX();
  Agent agent({.Capabilities = 0x10});
  Client client(agent, Plain);
  // The three moves are spread over three authenticators: one for the visit without a password,
  // which ends there, and two for the visit with one, where method 16 fails and method 0
  // completes.
  Factory factory({{Failed, ""}, {Failed, ""}, {Complete, "A"}});
  SetPassword(client, u"u", nullptr);
  EXPECT_THAT(client.Visit(GuardedComponent, &factory), FailsWith(ACCESS_DENIED));
  SetPassword(client, u"u", u"p");
  EXPECT_THAT(client.Visit(GuardedComponent, &factory), Succeeds());
  EXPECT_THAT(factory.Calls, ElementsAre("16 u:", "16 u:p", "0 u:p"));
  // The failed method sends nothing, so the first connection shows no request, and the fallback
  // goes out on the same connection as the failure before it.
  EXPECT_THAT(agent.Stop(), ElementsAre("tcp", HasSubstr("connect 000400000001001100050041")));
}

TEST(Authentication, RenegotiatesTlsWhenTheAgentSaysSo)
{
  RUN_IN_SANDBOX();
  for (const bool pipe : {false, true})
  {
    // The additional 0x40 and the path let the second round run over the pipe. The answer 03
    // accepts and, with TLS in use, calls for another handshake, which is why the line ends in a
    // second hello.
    AgentSettings settings = Answering(pipe ? 0x64 : 0x24, {"03 0000"});
    settings.PipePath = pipe ? "/var/run/korvane-agent" : "";
    Agent agent(settings);
    Factory factory;
    EXPECT_THAT(Client(agent).Visit(RawGuardedComponent, &factory), Succeeds());
    EXPECT_THAT(agent.Stop(), ElementsAre(AllOf(testing::StartsWith(pipe ? "pipe" : "tcp"),
                                                EndsWith(OnThisLibrary(", hello, TLS ADH-AES128-SHA, encrypted")))));
  }
}

/// An agent whose encryption is off, so that TLS covers the handshake alone, with a certificate and TLS 1.3, or
/// TLS 1.3 `alone`.
AgentSettings HandshakeOnlyTlsOfTls13(bool alone)
{
  AgentSettings settings = Answering(0x24, {"03 0000"});
  settings.Options = Hex("3000");
  // Takes alone by value, because the function is called after this one has returned.
  settings.PrepareTls = [alone](SSL_CTX* context) {
    MakeIdentity({.DnsNames = {"echo-agent"}, .Key = KeyKind::Elliptic}).Present(context);
    if (alone)
      SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
  };
  return settings;
}

TEST(Authentication, DropsTlsAfterARenegotiationWithAnAgentOfTls13)
{
  RUN_IN_SANDBOX();
  // Its session tickets follow a handshake of TLS 1.3, and would reach the plain stream after the second one.
  Agent agent(HandshakeOnlyTlsOfTls13(false));
  Factory factory;
  EXPECT_THAT(Client(agent).Visit(RawGuardedComponent, &factory), Succeeds());
  const std::vector<std::string> connections = agent.Stop();
  // Stops the test before connections[1] is read from a shorter list.
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_THAT(connections[1], HasSubstr(", hello, TLS TLS_AES_256_GCM_SHA384, connect "));
  // The second handshake settles on a suite from before TLS 1.3, and which one depends on whether
  // the library offers anonymous suites.
  const char* renewed = HasAnonymousSuites() ? "ADH-AES128-SHA" : "ECDHE-ECDSA-AES128-GCM-SHA256";
  EXPECT_THAT(connections[1], EndsWith(std::string(", hello, TLS ") + renewed + ", plain"));
}

TEST(Authentication, SaysWhyTlsForTheHandshakeAloneFailsWithAnAgentOfTls13Alone)
{
  RUN_IN_SANDBOX();
  Agent agent(HandshakeOnlyTlsOfTls13(true));
  Factory factory;
  EXPECT_THAT(Client(agent).Visit(RawGuardedComponent, &factory),
              AllOf(FailsWith(SSL_LIBRARY_ERROR), Says("tlsv1 alert protocol version"),
                    Says("renegotiates with TLS 1.2 at most"), Says("session tickets"),
                    Says("encryption that is kept on for the whole connection")));
  // The second connection gets as far as the connect request under TLS 1.3; it is the
  // renegotiation after the answer that fails.
  EXPECT_THAT(agent.Stop(), ElementsAre(testing::_, HasSubstr(", hello, TLS TLS_AES_256_GCM_SHA384, connect ")));
}

TEST(Authentication, FailsAndLeaksNothingWhereverTheAgentDies)
{
  RUN_IN_SANDBOX();
  // With TLS for the handshake alone, two steps and a renegotiation, this is the longest way to a channel.
  constexpr int eventsUntilAccepted = 11;
  const auto attempt = [](int fatalEvent) {
    AgentSettings settings = Answering(0x24, {"01 0000", "03 0000"});
    settings.Options = Hex("3000");
    // Declared before the agent, whose callback refers to it, so it is destroyed later.
    std::atomic<int> events = 0;
    settings.OnEvent = [&](const std::string& event) {
      // The end of the first connection's TLS handshake is not ordered with the start of the second connection.
      return event.starts_with("TLS") || ++events != fatalEvent;
    };
    const Agent agent(settings);
    Factory factory({{Continue, "A"}, {Complete, "B"}});
    return Client(agent).Visit(GuardedComponent, &factory);
  };
  // Events count from 1, so 0 lets the attempt pass. The counts below are taken after it, so that
  // whatever the first connection sets up for good is included.
  ASSERT_THAT(attempt(0), Succeeds());
  const size_t descriptors = CountOpenDescriptors();
  const size_t threads = CountThreads();
  for (int event = 1; event <= eventsUntilAccepted; ++event)
    EXPECT_THAT(attempt(event), Not(Succeeds())) << event;
  EXPECT_EQ(CountOpenDescriptors(), descriptors);
  // Threads may still be finishing when the last attempt returns, so their number is polled and
  // not compared at once.
  EXPECT_TRUE(Eventually([&] { return CountThreads() <= threads; }));
}

TEST(Credentials, AreAskedForUntilTheyWorkOrTheCallbackGivesUp)
{
  RUN_IN_SANDBOX();
  // The first connect uses up one refusal. The second is refused without credentials and again as
  // ann, and accepted as bob.
  Agent agent(Answering(0x24, {"02 0000", "02 0000", "02 0000", "00 0000"}));
  // The computer outlives its browser.
  const auto computer = Client(agent).Computer;
  auto& connector = dynamic_cast<ComputerConnector&>(*computer);
  Factory factory({{Complete, "secret token"}});
  const TraceLog log;

  std::vector<String> asked;
  const ScopedCredentialsCallback outer([&](i_dir* directory, const char16_t* user) {
    EXPECT_EQ(String(directory->GetPath()), u"echo-agent");
    asked.emplace_back(user);
    ::SetPassword(*directory, asked.size() == 1 ? u"ann" : u"bob", u"secret");
    return true;
  });
  Stream first;
  Stream second;
  {
    // Replaces the outer callback until the end of the block, and by returning false makes the
    // client give up after the first refusal.
    const ScopedCredentialsCallback inner([](i_dir*, const char16_t*) { return false; });
    EXPECT_THAT(
      connector.Connect({GuardedComponent}, nullptr, &factory, first, nullptr),
      AllOf(FailsWith(ACCESS_DENIED), Because(AllOf(FailsWith(NO_CREDENTIALS_GIVEN), RaisedAt("AskPassword", 600)))));
  }
  EXPECT_THAT(connector.Connect({GuardedComponent}, nullptr, &factory, first, nullptr), Succeeds());
  // Adds no call to the factory, because it shares the session that bob's credentials opened just
  // before.
  EXPECT_THAT(connector.Connect({GuardedComponent}, nullptr, &factory, second, nullptr), Succeeds());
  EXPECT_TRUE(Echoes(first) && Echoes(second));
  EXPECT_THAT(asked, ElementsAre(u"", u"ann"));
  EXPECT_THAT(factory.Calls, ElementsAre("32 :", "32 :", "32 ann:secret", "32 bob:secret"));
  // The word is part of both the password and the token, so this covers either one turning up in
  // the trace.
  EXPECT_THAT(log.Records(), Each(Field(&TraceRecord::Text, Not(HasSubstr("secret")))));
}

TEST(Credentials, ThatAuthenticatedASessionAreTheOnlyOnesThatShareIt)
{
  RUN_IN_SANDBOX();
  Agent agent({.Capabilities = 0x20});
  Client client(agent, Plain);
  Factory factory;
  Stream streams[4];
  SetPassword(client, u"ann", u"a");
  // Switches to bob while ann is being authenticated. The first session must count as ann's,
  // although bob is stored by the time it is ready.
  factory.OnCreate = [&] { SetPassword(client, u"bob", u"b"); };
  EXPECT_THAT(client.Connect(GuardedComponent, streams[0], &factory), Succeeds());
  EXPECT_THAT(client.Connect(GuardedComponent, streams[1], &factory), Succeeds());
  SetPassword(client, u"ann", u"a");
  EXPECT_THAT(client.Connect(GuardedComponent, streams[2], &factory), Succeeds());
  SetPassword(client, u"ann", u"wrong");
  EXPECT_THAT(client.Connect(GuardedComponent, streams[3], &factory), Succeeds());
  // Four connections need three authentications. The second does not join ann's session, the third
  // does because ann:a is stored again, and the fourth has the right name but another password, so
  // it needs its own.
  EXPECT_THAT(factory.Calls, ElementsAre("32 ann:a", "32 bob:b", "32 ann:wrong"));
}

} // namespace
