// What is known of one computer, and the lock that guards it.
#pragma once

#include "session_group.h"

#include <common/mutex.h>
#include <network/browser.h>

#include <list>
#include <map>

namespace Network
{

/// Guards whatever changes in any engine or computer record. It comes after a SessionGroupElement's lock.
///
/// The multiplexers' threads need it for every reply. So nothing under it may wait for a thread, which rules out
/// changing a multiplexer and destroying an engine, a record or a session; nor may it run a user's code.
extern constinit Common::RecursiveLock BrowserLock;

struct Credentials
{
  String UserName;
  String Password;

  bool operator==(const Credentials&) const = default;
};

struct Component
{
  uint16_t Min = 0;
  uint16_t Max = 0;
  uint16_t Group = 0;
};

/// What tells computers apart.
struct ComputerKey
{
  std::u16string_view Name;
  uint32_t ComputerId = 0;

  bool operator==(const ComputerKey&) const = default;
};

/// As strcmp: by the units of the names, then by their lengths, then by the ids.
int CompareComputerRecords(const ComputerKey& a, const ComputerKey& b);

struct ComputerIdentifierPrivateData
{
  ComputerIdentifierPrivateData(const ComputerKey& key, const ComputerBrowserConfig& config,
                                std::weak_ptr<ComputerBrowserPrivateData> owner);

  ComputerKey Key() const { return {Name, ComputerId}; }

  // These take the browser lock.
  Credentials GetCredentials() const;
  /// The element lives as long as the record.
  SessionGroupElement& GetSessionGroupElement(const Credentials& credentials, uint16_t group);

  const String Name;
  const uint32_t ComputerId;
  const std::string ServiceName;
  const EncryptionSettings Encryption;
  const TaggedSessionListener SessionListener;

  // The browser lock guards the rest.
  std::weak_ptr<ComputerBrowserPrivateData> Owner;
  /// The oldest first, each with the agent's TCP port. A list, so that the engine can keep its place in it.
  std::list<SocketAddress> Addresses;
  uint32_t Capabilities = 0;
  std::map<uint16_t, Component> Components;
  Credentials Login;
  std::map<String, std::map<uint16_t, SessionGroupElement>> SessionGroups; ///< By SessionGroupKey, then by group.
};

using ComputerRecord = ComputerIdentifierPrivateData;

/// Stands for the credentials in SessionGroups, which thereby keeps no old password.
String SessionGroupKey(const Credentials& credentials);

class ComputerIdentifier final : public file_identifier, public ComputerConnector
{
public:
  explicit ComputerIdentifier(std::shared_ptr<ComputerRecord> record) : Record(std::move(record)) {}

  std::unique_ptr<file_identifier> Clone() const override { return std::make_unique<ComputerIdentifier>(Record); }

  Common::Error Connect(const ComponentRequest& request, uint16_t* negotiatedVersion, AuthenticatorFactory* factory,
                        std::unique_ptr<StreamSocket>& stream, CheckCertificateCallback* certificateCheck) override;

  const std::shared_ptr<ComputerRecord> Record;
};

/// Asks the calling thread's credentials callback to change the record's credentials. Call it without the browser lock.
Common::Error AskPassword(const std::shared_ptr<ComputerRecord>& record);

} // namespace Network
