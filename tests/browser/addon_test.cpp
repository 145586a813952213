// The whole road: the host loads the module, whose add-on finds an agent and talks to it.
#include "browsing.h"

#include <support/certificates.h>
#include <support/tls_library.h>

namespace
{

// Puts the host program and the module in front, so that callers list the add-on's own options.
Outcome RunAddon(std::vector<std::string> arguments)
{
  arguments.insert(arguments.begin(), {HOST, MODULE});
  return Run(arguments);
}

// Names the agent's address and port outright, so the agent is found without multicast.
Outcome SendTo(const Agent& agent, const char* component, const char* text)
{
  return RunAddon(
    {"--target", "127.0.0.1", "--udp-port", std::to_string(agent.UdpPort()), "--component", component, "--send", text});
}

// The exit status and the output have to match in full, while the errors need to contain the given
// text.
auto Ends(int status, const std::string& output, const std::string& errors)
{
  return testing::FieldsAre(status, output, HasSubstr(errors));
}

TEST(Addon, EchoesOverMulticastAndTlsWithStoredSettings)
{
  RUN_IN_SANDBOX();
  // Two stored ports compete: 3999 here and 4000 in /etc/config below. The agent listens on 4000
  // and no port is given on the command line, so the echo proves that the latter wins.
  WriteKeyFile("Network", {{"Ports", {{"ServerUDPPort", "3999"}}}});
  WriteKeyFile("Encryption",
               {{"Client", {{"ClientEncryption", "2"}, {"CertificateAuthentication", "2"}, {"TrustSelfSigned", "1"}}}});
  WriteFile("/etc/config", "<config><ports><ports_config_type>use_new_ports</ports_config_type><use_new_ports>"
                           "<server_udp_port_new>4000</server_udp_port_new></use_new_ports></ports></config>");
  const Identity identity = MakeIdentity({.DnsNames = {"echo-agent"}, .Key = KeyKind::Elliptic});
  // The callback refers to identity, which is declared first and so outlives the agent.
  Agent agent({.Address = "0.0.0.0", .UdpPort = 4000, .PrepareTls = [&](SSL_CTX* tls) { identity.Present(tls); }});

  EXPECT_THAT(RunAddon({"--component", "0x8001", "--send", "Grüße"}), Ends(0, "Grüße\n", "computer found: echo-agent"));
  // In 01800500 the component 0x8001 and the version 5 stand as little-endian 16-bit numbers.
  EXPECT_THAT(agent.Stop(), ElementsAre("tcp, options 5600, query 01, hello, TLS TLS_AES_256_GCM_SHA384, "
                                        "connect 0004000000000001800500, encrypted, channel 01800500"));
}

TEST(Addon, PrefersTheGivenPortToTheStoredOne)
{
  RUN_IN_SANDBOX();
  StoreWorkingEncryption();
  // Nothing in this test listens on the stored port, so the echo has to come through the one given
  // as an option.
  WriteKeyFile("Network", {{"Ports", {{"ServerUDPPort", "3999"}}}});
  const Agent agent;
  EXPECT_THAT(SendTo(agent, "0x8001", "hello"), Ends(0, "hello\n", "computer found: echo-agent"));
}

TEST(Addon, TracesToTheHost)
{
  RUN_IN_SANDBOX();
  StoreWorkingEncryption();
  // The host inherits the variable from this process, so it has to be set before the run.
  setenv("KORVANE_HOST_TRACE_LEVEL", "1", 1);
  Agent agent;
  EXPECT_THAT(SendTo(agent, "0x8001", "hello"), Ends(0, "hello\n", "): Query server for ssl options\n"));
}

TEST(Addon, EchoesOverTheLocalPipe)
{
  RUN_IN_SANDBOX();
  StoreWorkingEncryption();
  Agent agent({.Capabilities = 0x64, .PipePath = "/var/run/korvane-agent"});
  // 32769 is 0x8001 in decimal; both notations are accepted.
  EXPECT_THAT(SendTo(agent, "32769", "hello"), Ends(0, "hello\n", "component 0x8001, version 5"));
  EXPECT_THAT(agent.Stop(),
              ElementsAre(OnThisLibrary("pipe 02000000, options 1100, query 00, hello, TLS ADH-AES128-SHA, "
                                        "connect 0004000000000001800500, encrypted, channel 01800500")));
}

TEST(Addon, ListsComputersWithoutTheirControlCharacters)
{
  RUN_IN_SANDBOX();
  // The escape character and the newline are each shown as a question mark, while the printable
  // [2J stays. Without a component the add-on lists what it finds and ends with 0.
  const Agent agent({.Name = u"a\x1B[2J\nb", .Address = "0.0.0.0", .UdpPort = 4000});
  EXPECT_THAT(RunAddon({"--udp-port", "4000"}), Ends(0, "", "computer found: a?[2J?b\n"));
}

TEST(Addon, SaysWhatWentWrong)
{
  RUN_IN_SANDBOX();
  StoreWorkingEncryption();
  // Returning false ends the connection, here as soon as it is encrypted, so no complete echo
  // comes back.
  const Agent agent({.OnEvent = [](const std::string& event) { return event != "encrypted"; }});
  EXPECT_THAT(SendTo(agent, "0x8000", "hello"), Ends(1, "", "the answer is shorter"));
  EXPECT_THAT(SendTo(agent, "5", "hello"), Ends(1, "", "does not offer this component"));
  // With a target there is no multicast, which this one would answer.
  const Agent inTheGroup({.Address = "0.0.0.0", .UdpPort = 4000});
  // The target lies in a range reserved for documentation, so no computer answers there.
  EXPECT_THAT(RunAddon({"--target", "192.0.2.99", "--udp-port", "4000"}),
              Ends(1, "", "no computer found at UDP port 4000"));
  EXPECT_THAT(RunAddon({"--target", "nowhere", "--udp-port", "9"}), Ends(1, "", "nowhere has no address"));
  EXPECT_THAT(RunAddon({}), Ends(1, "", "UDP port is not set"));
  // Errors in the arguments end with status 2 and the usage text, in contrast to the status 1 of
  // the failures above.
  const struct
  {
    std::vector<std::string> Arguments;
    std::string Wrong;
  } wrong[] = {
    {{"--target"}, "--target takes a value"},
    {{"--target", ""}, "--target takes an address, which is empty"},
    {{"--udp-port", "65536"}, "--udp-port takes a port from 1 to 65535"},
    {{"--udp-port", "0"}, "--udp-port takes a port from 1 to 65535"},
    {{"--component", "1"}, "--component and --send go together"},
    {{"--send", "x"}, "--component and --send go together"},
    {{"--other", "x"}, "there is no option --other"},
  };
  for (const auto& c : wrong)
    EXPECT_THAT(RunAddon(c.Arguments), Ends(2, "", "korvane: " + c.Wrong + "\nusage:")) << c.Wrong;
}

} // namespace
