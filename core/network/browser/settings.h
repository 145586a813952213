// The two places that a ComputerBrowserConfig is read from. What cannot be read changes nothing.
#pragma once

#include <network/browser_config.h>

namespace Network
{

/// From the registry.
void ReadPorts(ComputerBrowserConfig& config);
EncryptionSettings ReadEncryptionOptions();
/// The key of the client's encryption values, below HKEY_LOCAL_MACHINE. Null without the host's message table.
const char16_t* ClientEncryptionKeyPath();

/// From /etc/config. 0 and the empty text stand for what the file does not say.
struct SystemConfig
{
  uint32_t ServerUDPPort = 0;
  uint32_t ClientUDPPort = 0;
  uint32_t ServerTCPPort = 0;
  String AgentHostname;
};

SystemConfig ReadSystemConfig();
void MergeSystemConfig(const SystemConfig& system, ComputerBrowserConfig& config);

} // namespace Network
