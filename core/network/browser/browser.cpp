/*
 * Presents the computers that a discovery engine knows as a directory. Settings, targets, waiters
 * and notifications go straight to the engine, which copies of a browser share. Iterators and
 * identifiers lead to a computer's record, and opening one makes a ComputerSubdir from that record
 * and the engine that owns it. Calls that cannot be met store their error in the browser by way of
 * Refuse, and return null.
 */
#include "directory.h"

#include <common/text.h>

namespace Network
{
namespace
{

constexpr Common::SourceUnit HeaderUnit{"core/include/network/browser"};

/// Stores the failure, and gives the null object that answers it.
std::nullptr_t Refuse(i_dir& directory, Common::CodedMessage message, Common::ErrorLocation location)
{
  // The caller can return the nullptr_t as whichever unique_ptr it has to give.
  directory.Fail(message, location);
  return nullptr;
}

/// Null for null, and for an identifier of another kind.
std::shared_ptr<ComputerRecord> RecordOf(const file_identifier* identifier)
{
  const auto* computer = dynamic_cast<const ComputerIdentifier*>(identifier);
  return computer ? computer->Record : nullptr;
}

std::shared_ptr<ComputerBrowserPrivateData> OwnerOf(const ComputerRecord& record)
{
  // The lock guards the weak pointer only while it is read. The shared pointer outlasts it, so if
  // that turns out to be the last one, the engine is destroyed after the lock is released, as
  // BrowserLock demands.
  const Common::ScopedLock lock(BrowserLock);
  return record.Owner.lock();
}

std::unique_ptr<i_dir> OpenComputer(i_dir& browser, const std::shared_ptr<ComputerRecord>& record)
{
  // A record does not keep its engine alive, so the engine may be gone by now. Holding it here
  // keeps it from going between the test and the making of the directory.
  const auto owner = OwnerOf(*record);
  if (!owner)
    return Refuse(browser, FILE_OPEN_FAILED, BrowserUnit.Here("OpenDir"));
  return std::make_unique<ComputerSubdir>(record, owner);
}

} // namespace

ComputerBrowser::ComputerBrowser(const ComputerBrowserConfig& config)
  : Engine(ComputerBrowserPrivateData::Start(config))
{}

ComputerBrowser::ComputerBrowser(std::shared_ptr<ComputerBrowserPrivateData> engine) : Engine(std::move(engine)) {}

// The copy shares the engine, so a service id or a target set through either browser applies to
// both.
ComputerBrowser::ComputerBrowser(const ComputerBrowser& other) : file_object(other), i_dir(other), Engine(other.Engine)
{}

ComputerBrowser::~ComputerBrowser()
{
  // The engine may live on in other browsers, and must not keep a callback for one that is gone.
  Engine->EnableNotification(*this, nullptr);
}

void ComputerBrowser::SetServiceId(uint16_t componentId)
{
  Engine->SetServiceId(componentId);
}

void ComputerBrowser::StartBrowsing(uint32_t repeats)
{
  Engine->StartBrowsing(repeats);
}

void ComputerBrowser::AddTarget(const SocketAddress& address)
{
  Engine->AddTarget(address);
}

void ComputerBrowser::AddWaiter(const SocketAddress& address, Common::Event* event)
{
  Engine->AddWaiter(address, event);
}

void ComputerBrowser::RemoveWaiter(const SocketAddress& address)
{
  Engine->RemoveWaiter(address);
}

void ComputerBrowser::EnableNotification(NotificationCallback* callback)
{
  // This comes first because the callback may run at once, and destroy this browser.
  ClearError();
  Engine->EnableNotification(*this, callback);
}

void ComputerBrowser::RearmNotification()
{
  Engine->RearmNotification(*this);
}

// Computers open as directories, not as files, so each OpenI overload refuses without looking at
// its arguments.
std::unique_ptr<ri_file> ComputerBrowser::OpenI(const char16_t*, bool)
{
  return Refuse(*this, FILE_NOT_SUPPORTED, HeaderUnit.At(61));
}

std::unique_ptr<ri_file> ComputerBrowser::OpenI(iterator*, bool)
{
  return Refuse(*this, FILE_NOT_SUPPORTED, HeaderUnit.At(63));
}

std::unique_ptr<ri_file> ComputerBrowser::OpenI(const file_identifier*, bool)
{
  return Refuse(*this, FILE_NOT_SUPPORTED, HeaderUnit.At(65));
}

std::unique_ptr<i_dir> ComputerBrowser::DoOpenDir(const char16_t* name)
{
  // The only name that opens is ".", which gives another browser on the same engine. A computer is
  // opened by its iterator or identifier instead.
  if (OrEmpty(name) != u".")
    return Refuse(*this, FILE_NOT_SUPPORTED, BrowserUnit.At(153, "OpenDir"));
  ClearError();
  return std::make_unique<ComputerBrowser>(*this);
}

std::unique_ptr<i_dir> ComputerBrowser::DoOpenDir(iterator* entry)
{
  if (!entry || entry->Bad())
    return Refuse(*this, FILE_OPEN_FAILED, BrowserUnit.At(161, "OpenDir"));
  const auto* computer = dynamic_cast<ComputerSelfIterator*>(entry);
  // An entry of another type, or one without a record, leads to no computer.
  if (!computer || !computer->Record)
    return Refuse(*this, FILE_OPEN_FAILED, BrowserUnit.At(167, "OpenDir"));
  return OpenComputer(*this, computer->Record);
}

std::unique_ptr<i_dir> ComputerBrowser::DoOpenDir(const file_identifier* identifier)
{
  const auto record = RecordOf(identifier);
  return record ? OpenComputer(*this, record) : Refuse(*this, FILE_OPEN_FAILED, BrowserUnit.At(184, "OpenDir"));
}

std::unique_ptr<i_dir> ComputerBrowser::DoOpenParentDir(const char16_t*&)
{
  // The parent is the same listing again, and the name parameter is left as it was.
  return OpenDir(u".");
}

std::unique_ptr<i_dir::iterator> ComputerBrowser::GetIterator()
{
  ClearError();
  return std::make_unique<ComputerIterator>(Engine);
}

// The text is parsed as an address of either family and looked up among the engine's records; it
// is not compared with the computers' names.
std::unique_ptr<i_dir::iterator> ComputerBrowser::GetIterator(const char16_t* name)
{
  const std::u16string_view host = OrEmpty(name);
  if (std::any_of(host.begin(), host.end(), [](char16_t unit) { return unit > 0x7F; }))
    return Refuse(*this, FILE_NOT_FOUND, BrowserUnit.At(232));
  SocketAddress address;
  ParseAddress(address, Common::ToUtf8(host).c_str(), AF_UNSPEC);
  // A failed parse shows in the length that is still 0, since the result of ParseAddress is not
  // used.
  if (address.Length == 0)
    return Refuse(*this, FILE_NOT_FOUND, BrowserUnit.At(240));
  const auto record = Engine->FindByAddress(address);
  if (!record)
    return Refuse(*this, FILE_NOT_FOUND, BrowserUnit.At(246));
  ClearError();
  return std::make_unique<ComputerSelfIterator>(record);
}

std::unique_ptr<i_dir::iterator> ComputerBrowser::GetIterator(const file_identifier* identifier)
{
  // RecordOf gives null both for no identifier and for one of another kind. Testing for the first
  // here keeps their errors apart: FILE_NOT_FOUND and FILE_OPEN_FAILED.
  if (!identifier)
    return Refuse(*this, FILE_NOT_FOUND, BrowserUnit.At(260));
  const auto record = RecordOf(identifier);
  if (!record)
    return Refuse(*this, FILE_OPEN_FAILED, BrowserUnit.Here());
  ClearError();
  return std::make_unique<ComputerSelfIterator>(record);
}

std::unique_ptr<i_dir::iterator> ComputerBrowser::GetSelfIterator()
{
  ClearError();
  return std::make_unique<RootSelfIterator>();
}

DirRelation ComputerBrowser::Compare(i_dir* other)
{
  // A null `other` fails the cast and so counts as unrelated. Two browsers match when they share
  // one engine, however each came by it.
  const auto* browser = dynamic_cast<ComputerBrowser*>(other);
  if (!browser || browser->Engine != Engine)
    return DIR_UNRELATED;
  return dynamic_cast<ComputerSubdir*>(other) ? DIR_INSIDE : DIR_SAME;
}

int ComputerBrowser::CompareIdentifiers(const file_identifier* a, const file_identifier* b)
{
  const auto left = RecordOf(a);
  const auto right = RecordOf(b);
  if ((a && !left) || (b && !right))
    Fail(FILE_OPEN_FAILED, BrowserUnit.Here());
  // Null sorts before any computer: null against a record gives 0 - 1 = -1, and two nulls give 0.
  // An identifier of another kind sorts as null too, so only the stored error tells the two apart.
  return left && right ? CompareComputerRecords(left->Key(), right->Key()) : (left != nullptr) - (right != nullptr);
}

} // namespace Network
