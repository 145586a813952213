/*
 * Runs a real client against a test agent and checks how connects choose a version and a
 * transport, and how sessions are shared, replaced and ended. A Client first discovers the agent
 * and then opens streams to its components; the agent records what it saw on each connection.
 * Stopping the agent yields those records, so it comes after the traffic that a test wants to
 * count. The later tests do the same with sessions that stop early, an agent that moves, and many
 * threads at once.
 */
#include "browsing.h"

#include <latch>

namespace
{

// Each search resumes one character after the start of the last match; without that step, find
// would return the same place forever.
size_t CountChannels(const std::string& events)
{
  size_t count = 0;
  for (size_t at = 0; (at = events.find("channel", at)) != std::string::npos; ++at)
    ++count;
  return count;
}

// Ends the agent, so call it last. A connection that carried a raw stream without a session counts
// as 0.
std::vector<size_t> ChannelsPerConnection(Agent& agent)
{
  std::vector<size_t> counts;
  for (const std::string& events : agent.Stop())
    counts.push_back(CountChannels(events));
  return counts;
}

// Notes the tag of each session that starts. StopsNext works once: exchange clears it, so the
// session is stopped from within its own start notification and the next one is left alone.
struct Listener final : SessionListener
{
  void OnSessionStarted(Session* session, std::shared_ptr<Session>, uint32_t tag) override
  {
    Tags.push_back(tag);
    if (std::exchange(StopsNext, false))
      session->Stop();
  }

  void OnSessionStopped(Session*) override { OnStopped(); }

  std::function<void()> OnStopped = [] {};
  std::vector<uint32_t> Tags;
  bool StopsNext = false;
};

TEST(Connect, AgreesOnTheHighestCommonVersionAndSaysWhatIsInTheWay)
{
  RUN_IN_SANDBOX();
  Agent agent({.Capabilities = 0});
  const Client client(agent, {POLICY_OFF});
  Stream stream;
  uint16_t version = 0;
  const auto connect = [&](const ComponentRequest& request) {
    return client.Connector().Connect(request, &version, nullptr, stream, nullptr);
  };

  // The client offers versions 1 to 3 and gets 3. The ranges 6 to 9 and 0 to 1 both miss what the
  // agent has.
  EXPECT_THAT(connect({EchoComponent, 1, 3}), Succeeds());
  EXPECT_THAT(connect({0x7777}), AllOf(FailsWith(COMPONENT_NOT_OFFERED), RaisedAt("CheckConnect")));
  EXPECT_THAT(connect({EchoComponent, 6, 9}), FailsWith(COMPONENT_VERSION_MISMATCH));
  EXPECT_THAT(connect({EchoComponent, 0, 1}), FailsWith(COMPONENT_VERSION_MISMATCH));
  // The three failed connects left the version and the stream of the first one untouched. They did
  // not reach the agent either, whose only record is the first connect.
  EXPECT_EQ(version, 3);
  EXPECT_TRUE(Echoes(stream));
  EXPECT_THAT(agent.Stop(), ElementsAre("tcp, connect 0004000000000001800300, plain, channel 01800300"));

  // With the agent stopped, the version is still agreed from what discovery had found, so it
  // becomes 5 before the socket fails. The stream is replaced only on success.
  const StreamSocket* const before = stream.get();
  EXPECT_THAT(connect({RawComponent}), AllOf(FailsWith(TCP_CONNECT_FAILED), RaisedAt("OpenTcpSocket")));
  EXPECT_EQ(version, 5);
  EXPECT_EQ(stream.get(), before);

  // This agent announces a pipe but was given no path for one. The connect fails with the pipe's
  // error and does not fall back to TCP.
  const Agent withoutItsPipe({.Capabilities = 0x40});
  EXPECT_THAT(Client(withoutItsPipe).Connect(RawComponent, stream),
              AllOf(FailsWith(PIPE_CONNECT_FAILED), HasParam("pipeName", "/var/run/korvane-agent")));
}

TEST(Connect, LeavesThePipeForTcpWhenTlsIsToBeDropped)
{
  RUN_IN_SANDBOX();
  if (HasAnonymousSuites())
  {
    Agent agent({.Capabilities = 0x44, .PipePath = "/var/run/korvane-agent", .Encryption = Hex("00 00")});
    EXPECT_THAT(Client(agent).Visit(EchoComponent), Succeeds());
    // The pipe's record ends after the handshake, without a connect. The client starts again over
    // TCP, repeats the handshake, and goes on in plain text once the connect is through.
    EXPECT_THAT(agent.Stop(),
                ElementsAre("pipe 02000000, query 00, hello, TLS ADH-AES128-SHA",
                            "tcp, query 00, hello, TLS ADH-AES128-SHA, connect 0004000000000001800500, plain, "
                            "channel 01800500"));
    return;
  }
  // A client that requires a certificate keeps TLS unless the agent's options turn encryption off.
  Agent agent({.Capabilities = 0x64, .PipePath = "/var/run/korvane-agent", .Options = Hex("3000")});
  EXPECT_THAT(Client(agent).Visit(EchoComponent), Succeeds());
  // The client's options come first here. 5500 is the word 0x0055 with its low byte first:
  // encryption 1, the trust flag, and certificate policy 2. The agent's 3000 is 0x0030, whose
  // encryption bits are 0.
  EXPECT_THAT(agent.Stop(), ElementsAre("pipe 02000000, options 5500, query 01, hello, TLS TLS_AES_256_GCM_SHA384",
                                        "tcp, options 5500, query 01, hello, TLS TLS_AES_256_GCM_SHA384, "
                                        "connect 0004000000000001800500, plain, channel 01800500"));
}

TEST(SessionGroups, ShareASessionForAsLongAsItHasChannels)
{
  RUN_IN_SANDBOX();
  Agent agent;
  std::optional<Client> client(agent);
  Stream streams[5];
  // Echo and guarded share the first connection, other gets the second, and each raw stream has
  // one of its own without channels.
  const uint16_t components[] = {EchoComponent, OtherComponent, GuardedComponent, RawComponent, RawComponent};
  for (size_t i = 0; i < std::size(streams); ++i)
    EXPECT_THAT(client->Connect(components[i], streams[i]), Succeeds());
  EXPECT_THAT(streams, testing::Each(testing::Truly([](const Stream& stream) { return Echoes(stream); })));

  // The first session lives on through the guarded stream, so the next echo visit becomes its
  // third channel. The other component's session is now empty and is not reused: that visit opens
  // the fifth connection. Hence 3, 1, 0, 0, 1.
  streams[0].reset();
  streams[1].reset();
  EXPECT_THAT(client->Visit(EchoComponent), Succeeds());
  EXPECT_THAT(client->Visit(OtherComponent), Succeeds());
  // An open stream keeps working after the browser and the computer's identifier are gone.
  client.reset();
  EXPECT_TRUE(Echoes(streams[2]));
  EXPECT_THAT(ChannelsPerConnection(agent), ElementsAre(3, 1, 0, 0, 1));
}

TEST(SessionGroups, DropASessionThatStoppedBeforeItWasCached)
{
  RUN_IN_SANDBOX();
  const Agent agent;
  const auto listener = std::make_shared<Listener>();
  ComputerBrowserConfig config = ConfigFor(agent.UdpPort());
  config.SessionListener = listener;
  // Without a tag the listener hears nothing of this session, which is why only the two later ones
  // appear in Tags.
  EXPECT_THAT(Client(config).Visit(EchoComponent), Succeeds());

  config.SessionListenerTag = 7;
  const Client client(config);
  // The session stops before its channel is opened, so this visit fails. The next one must start a
  // new session instead of finding the dead one.
  listener->StopsNext = true;
  EXPECT_THAT(client.Visit(EchoComponent), AllOf(FailsWith(CHANNEL_OPEN_FAILED), RaisedAt("Connect")));
  EXPECT_THAT(client.Visit(EchoComponent), Succeeds());
  EXPECT_THAT(listener->Tags, ElementsAre(7, 7));
}

TEST(SessionGroups, EndWithoutHoldingUpDiscovery)
{
  RUN_IN_SANDBOX();
  const Agent agent;
  Staged other;
  std::atomic<uint8_t> ended = 0;
  const auto listener = std::make_shared<Listener>();
  // Announce waits until the other browser has taken the reply. If a session were ended while
  // something that discovery needs is held, that wait would run out and fail the test.
  listener->OnStopped = [&] { other.Announce(u"a", ++ended); };
  ComputerBrowserConfig config = ConfigFor(agent.UdpPort());
  config.SessionListener = listener;
  config.SessionListenerTag = 7;
  {
    // The first session is replaced by the second, which goes with its computer.
    const Client client(config);
    EXPECT_THAT(client.Visit(EchoComponent), Succeeds());
    EXPECT_THAT(client.Visit(EchoComponent), Succeeds());
  }
  EXPECT_EQ(ended, 2);
}

TEST(SessionGroups, ReachAnAgentThatCameBackOnAnotherPort)
{
  RUN_IN_SANDBOX();
  std::optional<Agent> agent(std::in_place, AgentSettings{.Address = "0.0.0.0", .UdpPort = 4000, .TcpPort = 4001});
  ComputerBrowserConfig config(true);
  config.ServerUDPPort = 4000;
  config.Encryption.Client = UsualEncryption();
  Client client(config, "192.0.2.1");
  Stream stream;
  EXPECT_THAT(client.Connect(EchoComponent, stream), Succeeds());
  EXPECT_TRUE(Echoes(stream));

  // Assigning anew destroys the old agent first, which frees UDP port 4000 for the new one.
  // Discovery keeps its port and only the TCP port changes, from 4001 to 4002.
  agent.emplace(AgentSettings{.Address = "0.0.0.0", .UdpPort = 4000, .TcpPort = 4002});
  EXPECT_FALSE(Echoes(stream));
  client.Browser.StartBrowsing(1);
  // The new port arrives with a reply at some later time, so connecting is repeated until it
  // works. The client still uses the identifier it got from the first agent.
  EXPECT_TRUE(Eventually([&] { return !client.Connect(EchoComponent, stream).Failed(); }));
  EXPECT_TRUE(Echoes(stream));
}

TEST(SessionGroups, Serve32ThreadsOverOneConnectionWhileDiscoveryGoesOn)
{
  RUN_IN_SANDBOX();
  constexpr int threads = 32;
  Agent agent({.Address = "0.0.0.0"});
  Callback callback([](i_dir& directory) {
    directory.RearmNotification();
    EXPECT_THAT(Names(directory), ElementsAre("echo-agent"));
  });
  ComputerBrowserConfig config(true);
  config.ServerUDPPort = agent.UdpPort();
  config.Encryption.Client = UsualEncryption();
  Client client(config, "192.0.2.1");
  {
    // Each round copies the browser, asks for notifications and browses again, so lists are read
    // and renewed while the users connect.
    const auto keepBrowsing = [&](const std::stop_token& stop) {
      while (!stop.stop_requested())
      {
        ComputerBrowser copy(client.Browser);
        copy.EnableNotification(&callback);
        copy.StartBrowsing(2);
        EXPECT_THAT(Names(copy), ElementsAre("echo-agent"));
      }
    };
    const std::jthread browsers[] = {std::jthread(keepBrowsing), std::jthread(keepBrowsing)};
    ASSERT_TRUE(callback.Reaches(1));

    // Nobody goes on before all 32 have connected, so the session cannot run empty in between and
    // one connection must carry every channel. A failed connect is only an EXPECT, because a
    // thread that returned early would leave the others waiting at the latch.
    std::latch connected(threads);
    std::vector<std::jthread> users(threads);
    for (std::jthread& user : users)
    {
      user = std::jthread([&] {
        Stream stream;
        EXPECT_THAT(client.Connect(EchoComponent, stream), Succeeds());
        connected.arrive_and_wait();
        // The text is the address of the thread's own object, so an answer that went to the wrong
        // channel would be noticed.
        EXPECT_TRUE(Echoes(stream, testing::PrintToString(&user)));
      });
    }
  }
  EXPECT_THAT(ChannelsPerConnection(agent), ElementsAre(threads));
}

TEST(SessionGroups, NeverFailAConnectBecauseOthersJustLeft)
{
  RUN_IN_SANDBOX();
  const Agent agent({.Capabilities = 0});
  const Client client(agent, {POLICY_OFF});
  // Each of the four threads drops its stream before it connects again, 50 times over. The session
  // thus keeps losing its last channel just as another thread may be about to join it. The threads
  // are joined before the client and the agent go, as they are declared last.
  std::vector<std::jthread> users(4);
  for (std::jthread& user : users)
  {
    user = std::jthread([&] {
      Stream stream;
      for (int i = 0; i < 50; ++i, stream.reset())
        ASSERT_THAT(client.Connect(EchoComponent, stream), Succeeds());
    });
  }
}

} // namespace
