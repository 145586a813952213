/*
 * Lists computers through iterators over agent records: NullIterator is at its end from the start,
 * the two self iterators refuse to advance, and ComputerIterator steps through the records its
 * engine finds. The outcome is kept in the iterator's error state, which Bad() reports.
 */
#include "directory.h"

namespace Network
{

bool NullIterator::Next()
{
  Fail(FILE_UNEXPECTED_END, BrowserUnit.At(28));
  return false;
}

bool RootSelfIterator::Next()
{
  FailIfGood(FILE_NOT_SUPPORTED, BrowserUnit.At(38));
  return false;
}

std::unique_ptr<file_identifier> RootSelfIterator::GetIdentifier()
{
  FailIfGood(FILE_NOT_SUPPORTED, BrowserUnit.At(40));
  return nullptr;
}

bool ComputerSelfIterator::Next()
{
  FailIfGood(FILE_NOT_SUPPORTED, BrowserUnit.At(53));
  return false;
}

std::unique_ptr<file_identifier> ComputerSelfIterator::GetIdentifier()
{
  if (!Record)
    FailIfGood(FILE_UNEXPECTED_END, BrowserUnit.At(363));
  return Bad() ? nullptr : std::make_unique<ComputerIdentifier>(Record);
}

ComputerIterator::ComputerIterator(std::shared_ptr<ComputerBrowserPrivateData> engine)
  : ComputerSelfIterator(nullptr), Engine(std::move(engine))
{
  // The first record is fetched during construction, so the iterator already stands on an entry
  // before Next is called, or is in the failed state when there is none.
  FindAvailable();
}

bool ComputerIterator::Next()
{
  if (!Record)
    FailIfGood(FILE_UNEXPECTED_END, BrowserUnit.At(404));
  if (!Bad())
    FindAvailable();
  return !Bad();
}

void ComputerIterator::FindAvailable()
{
  // Record is still null on the first call; later the current record tells the engine where to go
  // on.
  Record = Engine->FindAvailable(Record.get());
  if (!Record)
    Fail(FILE_UNEXPECTED_END, BrowserUnit.At(423));
}

} // namespace Network
