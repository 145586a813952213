// Whatever an agent sends, the handshake ends, and a client that requires encryption never goes on without it.
// The input is a byte for the client's policy, one for the capabilities, and then what the agent sends.
#include "require.h"
#include "scripted_stream.h"

#include <browser/connect.h>

namespace
{

using namespace Network;

/// The agent's bytes say what each step returns, and how long a token it claims.
struct Puppet final : AuthenticatorFactory, Authenticator
{
  uint32_t SupportedMethods() override { return ~0U; }
  uint32_t MaxTokenSize() override { return 16; }
  void Destroy() override { Require(false, "the factory's own reference stays"); }

  Authenticator* Create(uint32_t, const char16_t*, const char16_t*, const char16_t*) override
  {
    ++References;
    return this;
  }

  uint32_t Step(const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t* outputLength) override
  {
    std::fill_n(output, *outputLength, 0);
    Common::ByteReader orders({input, inputLength});
    *outputLength = orders.Read<uint8_t>();
    return inputLength != 0 ? orders.Read<uint8_t>() : uint32_t{CONTINUE};
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Common::ByteReader input({data, size});
  const auto choice = input.Read<uint8_t>();
  ComputerBrowserConfig config;
  EncryptionPolicy& client = config.Encryption.Client;
  ComputerBrowserConfig::DecodeOptions(choice, client);
  ComputerRecord record({u"agent", 1}, config, {});
  record.Capabilities = input.Read<uint8_t>();

  Puppet puppet;
  ConnectPlan plan;
  plan.Factory = &puppet;
  plan.Group = 1;
  plan.Methods = record.Capabilities;
  Connection connection(std::make_unique<ScriptedStream>(input.ReadRest()));
  try
  {
    TlsUpgrade tls;
    if (ProcessSsl(record, plan, connection, tls).Failed())
      return 0;
    Require(client.Encryption != POLICY_REQUIRED || (tls.Client && !tls.HandshakeOnlyTls), "required TLS stays");
    static_cast<void>(choice & 0x80 ? RequestAnonymously(connection, plan)
                                    : RequestAuthenticated(connection, plan, tls));
  }
  catch (const Common::Error&)
  {
    // The TLS handshake failed.
  }
  return 0;
}
