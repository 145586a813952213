#include "settings.h"

#include <common/message.h>
#include <common/source_unit.h>

namespace Network
{
namespace
{

constexpr Common::SourceUnit Unit{"core/network/browscfg"};

constexpr Common::MessageKey SERVICE_NAME{10618};
constexpr uint32_t DefaultTcpPort = 9876;
constexpr uint32_t DiscoveryHopLimit = 32;

/// A PolicyLevel takes two bits of an option word.
constexpr unsigned LevelMask = 3;
constexpr unsigned EncryptionShift = 0;
constexpr unsigned CertificateShift = 5;
constexpr SslOptionWord TrustSelfSignedBit = 0x04;
constexpr SslOptionWord CallerBit = 0x08;
constexpr SslOptionWord CertificatePresentBit = 0x10;

void EncodeBit(SslOptionWord bit, bool set, SslOptionWord& word)
{
  word = set ? word | bit : word & ~bit;
}

void EncodeLevel(uint32_t level, unsigned shift, SslOptionWord& word, int assertionLine)
{
  if (Unit.Assert(level <= POLICY_REQUIRED, "!\"Invalid option!\"", assertionLine))
    word = (word & ~(LevelMask << shift)) | level << shift;
}

uint32_t DecodeLevel(SslOptionWord word, unsigned shift)
{
  return std::min<uint32_t>(word >> shift & LevelMask, POLICY_REQUIRED);
}

void AddGroup(std::vector<MulticastGroup>& groups, const char* text, int family)
{
  SocketAddress address;
  ParseAddress(address, text, family);
  if (address.Length != 0)
    groups.push_back({address, DiscoveryHopLimit});
}

} // namespace

ComputerBrowserConfig::ComputerBrowserConfig(bool withMulticast)
  : ServerTCPPort(DefaultTcpPort), HostName(GetHostName())
{
  if (withMulticast)
  {
    AddGroup(MulticastGroups, "239.255.219.45", AF_INET);
    AddGroup(MulticastGroups, "FF05::fAA5:741E", AF_INET6);
  }
  // This one entry of the table is a narrow text.
  if (const char16_t* name = Common::GetMessageText(SERVICE_NAME))
    PipeName = ServiceName = reinterpret_cast<const char*>(name);

  ReadPorts(*this);
  Encryption = ReadEncryptionOptions();
  MergeSystemConfig(ReadSystemConfig(), *this);
}

void ComputerBrowserConfig::EncodeOptions(const EncryptionPolicy& policy, SslOptionWord& word)
{
  EncodeLevel(policy.Encryption, EncryptionShift, word, 142);
  EncodeBit(TrustSelfSignedBit, policy.TrustSelfSigned, word);
  EncodeBit(CertificatePresentBit, true, word);
  EncodeLevel(policy.CertificateAuthentication, CertificateShift, word, 173);
}

void ComputerBrowserConfig::DecodeOptions(SslOptionWord word, EncryptionPolicy& policy)
{
  policy.Encryption = DecodeLevel(word, EncryptionShift);
  policy.TrustSelfSigned = word & TrustSelfSignedBit;
  if (word & CertificatePresentBit)
    policy.CertificateAuthentication = DecodeLevel(word, CertificateShift);
}

void EncodeCallerFlag(bool flag, SslOptionWord& word)
{
  EncodeBit(CallerBit, flag, word);
}

} // namespace Network
