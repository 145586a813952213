// The computers on the local network, as a directory with one entry for each.
//
//   Network::ComputerBrowser browser(Network::ComputerBrowserConfig(true));
//   browser.EnableNotification(callback);
//   browser.StartBrowsing(3);
//   ...
//   for (const auto computer = browser.GetIterator(); !computer->Bad(); computer->Next())
//     Show(computer->GetName());
//
// An entry's identifier is a ComputerConnector, and stays usable without the browser. An entry opens as an empty
// directory that takes a SetPasswordRequest.
//
// A browser, its copies and all that they open share one discovery engine, and may each be used by another thread.
// A computer is never forgotten while the engine lives. Replies are not authenticated: anyone may claim any name.
#pragma once

#include <common/event.h>
#include <file/requests.h>
#include <network/browser_config.h>
#include <network/connector.h>

namespace Network
{

/// What the iterators answer to GetType.
inline constexpr uint32_t ENTRY_NETWORK = ENTRY_DIRECTORY + 11;
inline constexpr uint32_t ENTRY_COMPUTER = ENTRY_DIRECTORY + 13;

/// To a computer's directory: the credentials of later connects. Null stands for an empty text.
struct SetPasswordRequest : CodedRequest<RequestCode("SPWD")>
{
  const char16_t* UserName = nullptr;
  const char16_t* Password = nullptr;
};

class ComputerBrowserPrivateData;

class ComputerBrowser : public i_dir
{
public:
  /// Starts an engine, which records the replies that reach it and sends nothing before StartBrowsing. One that cannot
  /// open its socket finds nothing.
  explicit ComputerBrowser(const ComputerBrowserConfig& config);
  /// The copy has the last error, but no callback.
  ComputerBrowser(const ComputerBrowser& other);
  ~ComputerBrowser() override;

  /// From now on only agents that offer this component are asked for and recorded. 0 stands for all.
  void SetServiceId(uint16_t componentId);
  /// Sends this many requests, half a second apart and the first at once. From then on, whenever this computer's
  /// addresses change, it starts again with two requests, the first at once, in place of any that were still due.
  void StartBrowsing(uint32_t repeats);
  /// Also sends each request to this address and port, for as long as no computer is known there.
  void AddTarget(const SocketAddress& address);
  /// Sets `event` when a reply gives this address, whatever its port, to a computer that did not have it. An address
  /// has one waiter. Remove it before destroying the event.
  void AddWaiter(const SocketAddress& address, Common::Event* event);
  void RemoveWaiter(const SocketAddress& address);

  std::unique_ptr<ri_file> OpenI(const char16_t* name, bool nolock) override;
  std::unique_ptr<ri_file> OpenI(iterator* entry, bool nolock) override;
  std::unique_ptr<ri_file> OpenI(const file_identifier* identifier, bool nolock) override;

  /// Walks the computers that have an address, by name and then id. It bears changes while it walks.
  std::unique_ptr<iterator> GetIterator() override;
  /// `name` is an address or a host name to resolve, and not the name of an entry.
  std::unique_ptr<iterator> GetIterator(const char16_t* name) override;
  std::unique_ptr<iterator> GetIterator(const file_identifier* identifier) override;
  std::unique_ptr<iterator> GetSelfIterator() override;

  DirRelation Compare(i_dir* other) override;
  /// An identifier from elsewhere stores FILE_OPEN_FAILED, and compares like null.
  int CompareIdentifiers(const file_identifier* a, const file_identifier* b) override;

  /// Every valid reply is a change. Callbacks run on the engine's notification thread, and may use or destroy any
  /// browser. Withdrawing the engine's last callback from another thread waits for one that is running.
  void EnableNotification(NotificationCallback* callback) override;
  /// A change before this call does not count, so re-arm first and list afterwards.
  void RearmNotification() override;

protected:
  explicit ComputerBrowser(std::shared_ptr<ComputerBrowserPrivateData> engine);

  std::unique_ptr<i_dir> DoOpenDir(const char16_t* name) override;
  std::unique_ptr<i_dir> DoOpenDir(iterator* entry) override;
  std::unique_ptr<i_dir> DoOpenDir(const file_identifier* identifier) override;
  std::unique_ptr<i_dir> DoOpenParentDir(const char16_t*& path) override;

  const std::shared_ptr<ComputerBrowserPrivateData> Engine;

private:
  friend class ComputerBrowserPrivateData;

  NotificationCallbackRef NotifyCallback;
};

} // namespace Network
