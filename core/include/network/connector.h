// Opens a stream to one component of a computer's agent. Every identifier from a ComputerBrowser is a connector.
//
//   const auto computer = browser.GetIterator()->GetIdentifier();
//   std::unique_ptr<Network::StreamSocket> stream;
//   const Common::Error error =
//     dynamic_cast<Network::ComputerConnector&>(*computer).Connect({0x8001}, nullptr, nullptr, stream, nullptr);
//
// A component of group 0 gets a connection of its own. Any other gets a channel, on a session that it shares with all
// that have the same computer, credentials and group. Once its last channel is gone, a session is not used again,
// but stays connected until the group's next Connect or until the browser and the computer's identifiers are gone.
// The module's exit waits for every connection, so destroy streams, identifiers and browsers before it is unloaded.
#pragma once

#include <file/dir.h>
#include <network/authenticator.h>
#include <network/browser_errors.h>
#include <network/ssl/certificate_check.h>
#include <network/stream_socket.h>

#include <functional>

namespace Network
{

struct ComponentRequest
{
  uint16_t Id = 0; ///< Those below 0x8000 need authentication.
  uint16_t MinVersion = 0;
  uint16_t MaxVersion = 0xFFFF;
};

class ComputerConnector
{
public:
  virtual ~ComputerConnector() = default;

  /// Replaces `stream` on success. Returns the errors of <network/browser_errors.h> and those of the local pipe, and
  /// throws those of TLS and of starting a session. It has no time-out. Any number of threads may call it at once.
  ///
  /// Each pointer may be null, and none is used after the call. `negotiatedVersion` gets the highest version that both
  /// sides know, even if connecting then fails. Without a `factory` the request goes out unauthenticated.
  /// `certificateCheck` is asked about each fault of the agent's certificate but a self-signed one that is trusted;
  /// without it, those faults reject. A channel on an existing session involves neither of the two.
  virtual Common::Error Connect(const ComponentRequest& request, uint16_t* negotiatedVersion,
                                AuthenticatorFactory* factory, std::unique_ptr<StreamSocket>& stream,
                                CheckCertificateCallback* certificateCheck) = 0;
};

/// While it lives, a Connect on this thread that is refused asks `callback` for other credentials. The callback sends a
/// SetPasswordRequest to the computer's directory and answers true to try again, or answers false to give up. Other
/// threads' connects to the same session wait meanwhile.
class [[nodiscard]] ScopedCredentialsCallback
{
public:
  using Callback = std::function<bool(i_dir* computerDirectory, const char16_t* currentUserName)>;

  explicit ScopedCredentialsCallback(Callback callback);
  ScopedCredentialsCallback(const ScopedCredentialsCallback&) = delete;
  ScopedCredentialsCallback& operator=(const ScopedCredentialsCallback&) = delete;
  /// Brings back the thread's previous callback.
  ~ScopedCredentialsCallback();

private:
  const Callback Installed;
  const uint64_t Previous;
};

} // namespace Network
