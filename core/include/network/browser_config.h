// The settings of discovery and connection. See docs/formats.md for where they are stored.
//
//   Network::ComputerBrowserConfig config(true);
//   config.Encryption.Client.Encryption = Network::POLICY_REQUIRED;
//   Network::ComputerBrowser browser(config);
#pragma once

#include <network/address.h>
#include <network/session.h>

namespace Network
{

enum PolicyLevel : uint32_t
{
  POLICY_OFF = 0,
  POLICY_ALLOWED = 1,
  POLICY_REQUIRED = 2,
};

struct EncryptionPolicy
{
  uint32_t Encryption = POLICY_ALLOWED;
  /// Whether the agent proves its identity with a certificate. Without one, TLS stops only passive listeners.
  uint32_t CertificateAuthentication = POLICY_OFF;
  bool TrustSelfSigned = false;

  bool operator==(const EncryptionPolicy&) const = default;
};

struct EncryptionSettings
{
  EncryptionPolicy Client;
  /// Stands in for the policy of an agent that does not tell its own.
  EncryptionPolicy Server{POLICY_ALLOWED, POLICY_ALLOWED, true};
  uint32_t EncryptionCipherPreference = 0; ///< 1 prefers AES-256.

  bool operator==(const EncryptionSettings&) const = default;
};

/// An EncryptionPolicy as the handshake carries it.
using SslOptionWord = uint16_t;

struct MulticastGroup
{
  SocketAddress Address;
  uint32_t HopLimit = 0;
};

struct ComputerBrowserConfig
{
  /// As ClientUDPPort: the browser opens no socket at all.
  static constexpr uint32_t NO_UDP = 0xFFFFFFFF;

  /// Reads nothing: no ports, groups or names.
  ComputerBrowserConfig() = default;
  /// Takes the defaults, then what the registry says, then what /etc/config says. Whatever cannot be read or makes no
  /// sense is passed over, so this never fails.
  explicit ComputerBrowserConfig(bool withMulticast);

  /// Leaves the other bits of `word` alone. A level above POLICY_REQUIRED is a safe assertion, and is not written.
  static void EncodeOptions(const EncryptionPolicy& policy, SslOptionWord& word);
  /// Leaves CertificateAuthentication alone when `word` does not hold it.
  static void DecodeOptions(SslOptionWord word, EncryptionPolicy& policy);

  uint32_t ServerUDPPort = 0; ///< Where agents listen and answer from. It has no default: without it, none is found.
  uint32_t ClientUDPPort = 0; ///< 0 takes any. Only a browser on a fixed port joins the groups.
  uint32_t ServerTCPPort = 0; ///< For the add-on's own use: connections go to the port that each agent announces.
  std::vector<MulticastGroup> MulticastGroups;
  String HostName;
  std::string ServiceName; ///< With "/" and a computer's name, the target of authentication.
  EncryptionSettings Encryption;
  /// Hears of every session with a computer of this browser, unless the tag is 0.
  std::shared_ptr<Network::SessionListener> SessionListener;
  uint32_t SessionListenerTag = 0;
  /// The local agent's pipe. Each connect reads it afresh, so changing it here has no effect.
  std::string PipeName;
};

/// Sets or clears the bit that says that the client has a certificate of its own.
void EncodeCallerFlag(bool flag, SslOptionWord& word);

} // namespace Network
