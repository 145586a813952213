// Whatever an agent sends, the handshake ends, and a client that requires encryption never goes on without it.
// The input is a byte for the client's policy, one for the capabilities, and then what the agent sends.
#include "require.h"

#include <browser/connect.h>
#include <common/bytes.h>

namespace
{

using namespace Network;

class ScriptedAgent final : public StreamSocket
{
public:
  explicit ScriptedAgent(Common::ByteView script) : Script(script) {}

  uint64_t Read(void* data, uint64_t size, void*, uint64_t, bool) override
  {
    const Common::ByteView bytes = Script.ReadBytes(std::min<uint64_t>(size, Script.Remaining()));
    std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(data));
    return bytes.size();
  }

  bool Write(const void*, uint64_t, const void*, uint64_t, const void*, uint64_t) override { return true; }
  bool SetNoDelay(bool) override { return true; }
  bool SetKeepAlive() override { return true; }
  bool InterruptRead() override { return true; }
  void Shutdown() override {}
  void Serialize(Common::Bytes&, std::unique_ptr<SocketDescriptor>&) override {}
  Socket* GetSocket() override { return nullptr; }
  uint32_t QueryTransport() override { return TRANSPORT_TCP; }

private:
  Common::ByteReader Script;
};

/// The agent's bytes say what each step returns, and how long a token it claims.
struct Puppet final : AuthenticatorFactory, Authenticator
{
  uint32_t SupportedMethods() override { return ~0U; }
  uint32_t MaxTokenSize() override { return 16; }
  void Destroy() override { Require(false, "the factory's own reference stays"); }

  AuthenticatorRef Create(uint32_t, const char16_t*, const char16_t*, const char16_t*) override
  {
    ++References;
    return AuthenticatorRef(this);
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
  Connection connection(std::make_unique<ScriptedAgent>(input.ReadRest()));
  try
  {
    TlsUpgrade tls;
    if (ProcessSsl(record, plan, connection, tls).Failed())
      return 0;
    Require(client.Encryption != POLICY_REQUIRED || (tls.Client && !tls.HandshakeOnlyTls), "required TLS stays");
    static_cast<void>(choice & 0x80 ? RequestAnonymously(connection, plan)
                                    : RequestAuthenticated(connection, plan, tls.Client));
  }
  catch (const Common::Error&)
  {
    // The TLS handshake failed.
  }
  return 0;
}
