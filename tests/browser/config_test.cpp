/*
 * Checks how a ComputerBrowserConfig gets its settings: from built-in defaults, from the
 * registry's files under /etc/Korvane, and from /etc/config, which wins over the registry. A test
 * writes the files first and then constructs a config, because the constructor does the reading; a
 * file changed later shows only in a config made after that. Tests that depend on such files enter
 * the sandbox before they write or read. The last test needs no files and checks how an encryption
 * policy is packed into the bits of an option word and unpacked again.
 */
#include "browsing.h"

#include <support/trace_log.h>

#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using Ports = std::array<uint32_t, 3>;
constexpr uint32_t NoUdp = ComputerBrowserConfig::NO_UDP;

// Fixes the order that the expected triples rely on: server UDP, server TCP, client UDP.
Ports PortsOf(const ComputerBrowserConfig& config)
{
  return {config.ServerUDPPort, config.ServerTCPPort, config.ClientUDPPort};
}

void WritePorts(const char* serverUdp, const char* serverTcp, const char* clientUdp)
{
  WriteKeyFile("Network",
               {{"Ports", {{"ServerUDPPort", serverUdp}, {"ServerTCPPort", serverTcp}, {"ClientUDPPort", clientUdp}}}});
}

TEST(BrowserConfig, HasDefaults)
{
  RUN_IN_SANDBOX();
  const ComputerBrowserConfig config(true);
  EXPECT_EQ(PortsOf(config), (Ports{0, 9876, 0}));
  EXPECT_EQ(config.HostName, GetHostName());
  EXPECT_EQ(config.ServiceName, "korvane-agent");
  EXPECT_EQ(config.PipeName, "korvane-agent");
  EXPECT_EQ(config.Encryption, (EncryptionSettings{{1, 0, false}, {1, 1, true}, 0}));
  ASSERT_THAT(config.MulticastGroups, SizeIs(2));
  EXPECT_TRUE(AddressEquals(config.MulticastGroups[0].Address, At("239.255.219.45")));
  EXPECT_TRUE(AddressEquals(config.MulticastGroups[1].Address, At("ff05::faa5:741e")));
  EXPECT_EQ(config.MulticastGroups[1].HopLimit, 32);
  // Without the constructor's flag no multicast groups are set up.
  EXPECT_THAT(ComputerBrowserConfig(false).MulticastGroups, IsEmpty());
}

TEST(BrowserConfig, TakesSensiblePortsFromTheRegistry)
{
  RUN_IN_SANDBOX();
  // Parsing skips a leading space and plus sign and stops at the first character that is no digit,
  // so " +81x" gives 81. Text without a number counts as 0, not as the default: "none" turns the
  // TCP port into 0 instead of 9876. Above 65535 the default stays. For the UDP ports -1 is a
  // value of its own, NO_UDP, while for TCP it is out of range and leaves 9876.
  const struct
  {
    const char *ServerUdp, *ServerTcp, *ClientUdp;
    Ports Expected;
  } cases[] = {
    {"65535", " +81x", "82", {65535, 81, 82}},
    {"65536", "-1", "65536", {0, 9876, 0}},
    {"80", "none", "80", {80, 0, 0}},
    {"-1", "65536", "-1", {NoUdp, 9876, NoUdp}},
  };
  for (const auto& c : cases)
  {
    WritePorts(c.ServerUdp, c.ServerTcp, c.ClientUdp);
    EXPECT_EQ(PortsOf(ComputerBrowserConfig(false)), c.Expected) << c.ServerUdp;
  }
}

TEST(BrowserConfig, TakesEncryptionFromTheRegistryAndTracesWhatIsOutOfRange)
{
  RUN_IN_SANDBOX();
  // The two policies get their first two values crosswise, so that a mix-up of client and server
  // would show. The server's TrustSelfSigned is written as 0 but is expected to stay true in the
  // results.
  const auto read = [](const char* encryption, const char* certificates, const char* flag) {
    WriteKeyFile(
      "Encryption",
      {{"Client",
        {{"ClientEncryption", encryption}, {"CertificateAuthentication", certificates}, {"TrustSelfSigned", flag}}},
       {"Server",
        {{"ServerEncryption", certificates}, {"CertificateAuthentication", encryption}, {"TrustSelfSigned", "0"}}},
       {"Ciphers", {{"EncryptionCipherPreference", flag}}}});
    return ComputerBrowserConfig(false).Encryption;
  };
  const TraceLog log;
  EXPECT_EQ(read("2", " 0x", "1"), (EncryptionSettings{{2, 0, true}, {0, 2, true}, 1}));
  // Neither text without a number nor a value stored under a type other than TString changes the
  // settings, and neither is traced. The empty log checked below also makes sure that the later
  // records come from the last read.
  EXPECT_EQ(read("none", "", "x"), EncryptionSettings());
  WriteFile("/etc/Korvane/Encryption.config",
            "<registry name='Encryption'><key name='Client'>"
            "<value name='ClientEncryption' type='Tdword'>\"2\"</value></key></registry>");
  EXPECT_EQ(ComputerBrowserConfig(false).Encryption, EncryptionSettings());
  EXPECT_THAT(log.Records(), IsEmpty());

  // Here 3 is one too high for both policies and 2 is one too high for the cipher preference, so
  // these fall back to their defaults with one record each, client before server before cipher.
  // The flag takes 2 as true and leaves no record.
  EXPECT_EQ(read("3", "3", "2"), (EncryptionSettings{{1, 0, true}, {1, 1, true}, 0}));
  const auto complains = [](const char* about) { return testing::FieldsAre(3, 3, 0x30002, HasSubstr(about)); };
  EXPECT_THAT(log.Records(),
              ElementsAre(complains("ClientEncryption"), complains("CertificateAuthentication"),
                          complains("ServerEncryption"), complains("CertificateAuthentication"), complains("Cipher")));
}

TEST(BrowserConfig, LetsEtcConfigWinOverTheRegistry)
{
  RUN_IN_SANDBOX();
  WritePorts("1", "2", "3");
  // The leading server_tcp_port of 99 is a decoy: once a ports element is there, it is not used,
  // not even if the type names no known section.
  const auto ports = [](const std::string& type) {
    return "<server_tcp_port>99</server_tcp_port><ports><ports_config_type>" + type + R"(</ports_config_type>
      <use_default_ports><server_udp_port_default>11</server_udp_port_default>
        <server_tcp_port_default>12</server_tcp_port_default><client_udp_port_default>13</client_udp_port_default>
      </use_default_ports>
      <use_current_ports><server_udp_port_current>70000</server_udp_port_current>
        <server_tcp_port_current>none</server_tcp_port_current><client_udp_port_current>0</client_udp_port_current>
      </use_current_ports>
      <use_new_ports><client_udp_port_new>4294967329</client_udp_port_new></use_new_ports></ports>)";
  };
  // A value that is missing, 0 or not a number leaves the registry's port, as with 2 and 3 in the
  // second case. The registry's upper limit does not apply here, so 70000 comes through. Numbers
  // are cut to 32 bits: 4294967329 is 4294967296 + 33 and gives 33.
  const std::pair<std::string, Ports> cases[] = {
    {ports("use_default_ports"), {11, 12, 13}},
    {ports("use_current_ports"), {70000, 2, 3}},
    {ports("use_new_ports"), {1, 2, 33}},
    {ports("use_other_ports"), {1, 2, 3}},
    {"<server_tcp_port>99</server_tcp_port>", {1, 99, 3}},
  };
  for (const auto& [content, expected] : cases)
  {
    WriteFile("/etc/config", "<any>" + content + "<agent_hostname>Zoë</agent_hostname></any>");
    const ComputerBrowserConfig config(false);
    EXPECT_EQ(PortsOf(config), expected) << content;
    EXPECT_EQ(config.HostName, u"Zoë");
  }

  // One unclosed element voids the whole file, including the valid port in front of it.
  WriteFile("/etc/config", "<any><server_tcp_port>99</server_tcp_port><unclosed></any>");
  EXPECT_EQ(PortsOf(ComputerBrowserConfig(false)), (Ports{1, 2, 3}));
}

TEST(BrowserConfig, TakesEtcConfigOnlyFromARegularFileAndNeverWaits)
{
  RUN_IN_SANDBOX();
  WritePorts("1", "2", "3");
  WriteFile("/etc/real", "<any><server_tcp_port>99</server_tcp_port></any>");
  ASSERT_EQ(mkfifo("/etc/fifo", 0666), 0);
  // The link targets are relative and so resolve within /etc. A link is followed if it ends at a
  // regular file; with the FIFO, the registry's ports stay.
  const std::pair<const char*, Ports> cases[] = {{"fifo", {1, 2, 3}}, {"real", {1, 99, 3}}};
  for (const auto& [target, expected] : cases)
  {
    SCOPED_TRACE(target);
    unlink("/etc/config");
    ASSERT_EQ(symlink(target, "/etc/config"), 0);
    // Opening a FIFO for reading normally blocks until a writer comes, so the config is read on
    // another thread and given ten seconds. If it did block, get() below would wait forever
    // without the short-lived writer.
    auto reading = std::async(std::launch::async, [] { return PortsOf(ComputerBrowserConfig(false)); });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    {
      ADD_FAILURE() << "still reading";
      // A writer that comes and goes lets the open go on.
      close(open("/etc/fifo", O_WRONLY | O_NONBLOCK));
    }
    EXPECT_EQ(reading.get(), expected);
  }
}

TEST(BrowserConfig, TurnsPoliciesIntoOptionWordsAndBack)
{
  // Bits 0 and 1 hold the encryption, bit 2 the trust flag, and bits 5 and 6 the certificate
  // policy, with bit 4 set beside it. So {2, 2, true} gives 0x02 + 0x04 + 0x10 + 0x40 = 0x56.
  const std::pair<EncryptionPolicy, SslOptionWord> cases[] = {
    {{0, 0, false}, 0x10}, {{1, 1, false}, 0x31}, {{2, 2, true}, 0x56}};
  for (const auto& [policy, expected] : cases)
  {
    // Starting with every bit set shows which ones encoding leaves alone: the high byte, bit 7 and
    // bit 3. The last of these is the caller flag, which EncodeCallerFlag then clears.
    SslOptionWord word = 0xFFFF;
    ComputerBrowserConfig::EncodeOptions(policy, word);
    EXPECT_EQ(word, 0xFF88 | expected);
    EncodeCallerFlag(false, word);
    EXPECT_EQ(word, 0xFF80 | expected);
    // The flag starts out inverted, so decoding has to write it to pass.
    EncryptionPolicy decoded{1, 1, !policy.TrustSelfSigned};
    ComputerBrowserConfig::DecodeOptions(word, decoded);
    EXPECT_EQ(decoded, policy);
  }

  // In 0x43 the encryption bits are 3, which is read as 2. Bit 4 is clear, so the 2 in the
  // certificate bits is not taken and the policy's 1 stays.
  EncryptionPolicy policy{0, 1, true};
  ComputerBrowserConfig::DecodeOptions(0x43, policy);
  EXPECT_EQ(policy, (EncryptionPolicy{2, 1, false}));

  // Both policies of 3 are out of range. Each raises an assertion and leaves the 1 that 0x21 holds
  // in its field, while bits 2 and 4 are still set: 0x21 + 0x04 + 0x10 = 0x35.
  SslOptionWord word = 0x21;
  ComputerBrowserConfig::EncodeOptions({3, 3, true}, word);
  EXPECT_EQ(word, 0x35);
  EXPECT_THAT(TakeAssertions(), ElementsAre(HasSubstr("browscfg, line 142"), HasSubstr("browscfg, line 173")));
}

} // namespace
