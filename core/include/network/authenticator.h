// How the caller of ComputerConnector::Connect proves who it is. The runtime brings no method of its own: it only
// carries tokens between an authenticator and the agent.
#pragma once

#include <atomic>
#include <cstdint>

namespace Network
{

/// What an agent announces. Of the bits that a factory supports too, the highest names the authentication method.
enum Capability : uint32_t
{
  CAPABILITY_ENCRYPTION = 0x04,
  /// For a component of group 0, these two are used only without credentials and on this computer.
  CAPABILITY_METHOD_08 = 0x08,
  CAPABILITY_METHOD_10 = 0x10, ///< If it cannot start with a user name and a password, method 0 is tried.
  CAPABILITY_OPTION_EXCHANGE = 0x20,
  CAPABILITY_LOCAL_PIPE = 0x40, ///< Used for an agent at the loopback address, unless a user name is set.
};

/// One attempt to authenticate. It starts with one reference, its creator's. Whoever holds a reference gives it up
/// with ReleaseAuthenticator, and the last one to do so has it destroyed.
class Authenticator
{
public:
  enum StepResult : uint32_t
  {
    COMPLETE = 0,
    CONTINUE = 1, ///< Needs more input from the agent.
    FAILED = 2,
  };

  virtual uint32_t MaxTokenSize() = 0;
  /// Turns the agent's input, of which there is none at first, into the next token. `outputLength` comes in as
  /// MaxTokenSize and goes out as the token's. A token that does not fit a message, about 64 KiB, counts as FAILED.
  virtual uint32_t Step(const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t* outputLength) = 0;
  /// Never called.
  virtual void Reserved() {}
  /// Runs when the last reference goes.
  virtual void Destroy() = 0;

protected:
  ~Authenticator() = default;

  std::atomic<uint64_t> References = 1;

private:
  friend void ReleaseAuthenticator(Authenticator* authenticator);
};

inline void ReleaseAuthenticator(Authenticator* authenticator)
{
  if (--authenticator->References == 0)
    authenticator->Destroy();
}

/// Called on the connecting thread, and only during Connect.
class AuthenticatorFactory
{
public:
  virtual ~AuthenticatorFactory() = default;

  /// Capability bits.
  virtual uint32_t SupportedMethods() = 0;
  /// `method` is one of them, or 0 when none is left. Returns an authenticator with one reference, which passes to the
  /// caller, or null, which counts as a refusal of these credentials. It is a plain pointer, so that any factory that
  /// keeps to this order of operations can be called, however it was built.
  virtual Authenticator* Create(uint32_t method, const char16_t* targetName, const char16_t* userName,
                                const char16_t* password) = 0;
};

} // namespace Network
