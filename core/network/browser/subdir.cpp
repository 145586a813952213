/*
 * Presents a single computer as a directory without entries. It can be reopened as "." or left
 * through "..", and its self iterator carries the computer's record. Credentials set through IOCTL
 * go into that record, where later connects find them.
 */
#include "directory.h"

namespace Network
{

std::unique_ptr<i_dir> ComputerSubdir::DoOpenDir(const char16_t* name)
{
  ClearError();
  if (OrEmpty(name) == u".")
    return std::make_unique<ComputerSubdir>(*this);
  if (OrEmpty(name) == u"..")
    return std::make_unique<ComputerBrowser>(*this);
  Fail(FILE_NOT_SUPPORTED, BrowserUnit.At(485, "OpenDir"));
  return nullptr;
}

std::unique_ptr<i_dir::iterator> ComputerSubdir::GetIterator()
{
  ClearError();
  return std::make_unique<NullIterator>();
}

std::unique_ptr<i_dir::iterator> ComputerSubdir::GetSelfIterator()
{
  ClearError();
  return std::make_unique<ComputerSelfIterator>(Record);
}

DirRelation ComputerSubdir::Compare(i_dir* other)
{
  // Identity of the record decides, not equal names. A null or different kind of directory fails
  // the cast and counts as unrelated.
  const auto* computer = dynamic_cast<ComputerSubdir*>(other);
  return computer && computer->Record == Record ? DIR_SAME : DIR_UNRELATED;
}

void ComputerSubdir::IOCTL(ioctl_request* request)
{
  if (!request || request->Code != SetPasswordRequest::CODE)
    return i_dir::IOCTL(request);

  // The cast relies on the code tested above.
  const auto& given = static_cast<SetPasswordRequest&>(*request);
  const Common::ScopedLock lock(BrowserLock);
  Record->Login = {String(OrEmpty(given.UserName)), String(OrEmpty(given.Password))};
  ClearError();
}

} // namespace Network
