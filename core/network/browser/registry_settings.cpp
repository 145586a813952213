/*
 * Reads ports and encryption policies that the registry holds as text, and lays them over the
 * values already in force. The key paths are looked up in the message table by number. A value
 * that is missing or out of range leaves its setting alone. Ports are read one by one by full
 * path, while the encryption options open the machine key once and then up to three subkeys below
 * it.
 */
#include "settings.h"

#include <common/registry/helpers.h>
#include <common/text.h>
#include <network/errors.h>
#include <xml/tag.h>

#include <sstream>

namespace Network
{
namespace
{

constexpr Common::MessageKey PORTS_KEY_PATH{7979};
constexpr Common::MessageKey CLIENT_ENCRYPTION_KEY_PATH{7980};
constexpr Common::MessageKey CIPHER_PREFERENCE_KEY_PATH{7981};
constexpr Common::MessageKey SERVER_ENCRYPTION_KEY_PATH{7982};
constexpr Common::MessageKey INVALID_CERTIFICATE_AUTHENTICATION_VALUE{8902};
constexpr Common::MessageKey INVALID_CIPHER_PREFERENCE_VALUE{8905};
constexpr Common::MessageKey INVALID_ENCRYPTION_VALUE{8912};

constexpr uint32_t MaxPort = 0xFFFF;

// Does no range check, so callers must compare the port with MaxPort themselves. On false, `port`
// keeps what an earlier read left in it and must not be used.
bool ReadPortValue(const char16_t* name, uint32_t& port)
{
  const char16_t* path = Common::GetMessageText(PORTS_KEY_PATH);
  String text;
  if (!path || Common::RegistryReadValue(Common::HKEY_LOCAL_MACHINE, path, name, text).Failed())
    return false;
  port = TextToInt32(text);
  return true;
}

bool ReadIntegerValue(Common::RegKey& key, const char16_t* name, uint32_t& value)
{
  String text;
  if (Common::RegistryReadValue(key, name, text).Failed())
    return false;
  std::istringstream digits(Common::NarrowText(text));
  // The host may have set a locale that groups digits.
  digits.imbue(std::locale::classic());
  // Extraction stops at the first character that is no digit, so "2x" gives 2, while "x" fails. A
  // failed extraction still writes to `value`, so callers may use it only after true.
  return static_cast<bool>(digits >> value);
}

// Reads into a local first, so `choice` changes only for a number from 0 to `highest`. With
// `highest` 1, the text "1" is stored, "2" is dropped with a trace, and "abc" is dropped silently.
void ReadChoice(Common::RegKey& key, const char16_t* name, uint32_t highest, Common::MessageKey complaint,
                uint32_t& choice)
{
  uint32_t value = 0;
  if (!ReadIntegerValue(key, name, value))
    return;
  if (value <= highest)
    choice = value;
  else
    Common::TraceText(LEVEL_NOTICE, FACILITY, NETWORK_ERROR, Common::GetMessageText(complaint));
}

void ReadLevels(Common::RegKey& key, const char16_t* encryptionName, EncryptionPolicy& policy)
{
  ReadChoice(key, encryptionName, POLICY_REQUIRED, INVALID_ENCRYPTION_VALUE, policy.Encryption);
  ReadChoice(key, u"CertificateAuthentication", POLICY_REQUIRED, INVALID_CERTIFICATE_AUTHENTICATION_VALUE,
             policy.CertificateAuthentication);
}

// Null when the key cannot be opened; the caller then skips its values and the defaults stay.
std::unique_ptr<Common::RegKey> OpenSettings(Common::RegKey& machine, Common::MessageKey path)
{
  std::unique_ptr<Common::RegKey> key;
  return machine.OpenSubkey(Common::GetMessageText(path), key).Failed() ? nullptr : std::move(key);
}

} // namespace

void ReadPorts(ComputerBrowserConfig& config)
{
  constexpr uint32_t noUdp = ComputerBrowserConfig::NO_UDP;
  uint32_t port = 0;
  if (ReadPortValue(u"ServerTCPPort", port) && port <= MaxPort)
    config.ServerTCPPort = port;
  // Has to come before the client's port, which is compared with the server port in force by then.
  // If this stores 6000, a ClientUDPPort of 6000 is ignored and 6001 is taken. Both UDP ports also
  // accept noUdp, which is exempt from the other tests.
  if (ReadPortValue(u"ServerUDPPort", port) && (port <= MaxPort || port == noUdp))
    config.ServerUDPPort = port;
  // An agent on this computer needs its port for itself.
  if (ReadPortValue(u"ClientUDPPort", port) && ((port <= MaxPort && port != config.ServerUDPPort) || port == noUdp))
    config.ClientUDPPort = port;
}

const char16_t* ClientEncryptionKeyPath()
{
  return Common::GetMessageText(CLIENT_ENCRYPTION_KEY_PATH);
}

EncryptionSettings ReadEncryptionOptions()
{
  EncryptionSettings settings;
  // Without a message table this fails, so the paths below are never null.
  std::unique_ptr<Common::RegKey> machine;
  if (Common::CreateRegistry(machine, Common::HKEY_LOCAL_MACHINE, true).Failed())
    return settings;

  const auto client = OpenSettings(*machine, CLIENT_ENCRYPTION_KEY_PATH);
  if (client)
  {
    ReadLevels(*client, u"ClientEncryption", settings.Client);
    // Unlike the levels, this has no upper bound: any number but 0 turns trust on.
    if (uint32_t trust = 0; ReadIntegerValue(*client, u"TrustSelfSigned", trust))
      settings.Client.TrustSelfSigned = trust != 0;
  }
  const auto server = OpenSettings(*machine, SERVER_ENCRYPTION_KEY_PATH);
  if (server)
    ReadLevels(*server, u"ServerEncryption", settings.Server);
  const auto ciphers = OpenSettings(*machine, CIPHER_PREFERENCE_KEY_PATH);
  if (ciphers)
  {
    ReadChoice(*ciphers, u"EncryptionCipherPreference", 1, INVALID_CIPHER_PREFERENCE_VALUE,
               settings.EncryptionCipherPreference);
  }
  return settings;
}

} // namespace Network
