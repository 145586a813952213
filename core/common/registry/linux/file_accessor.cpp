#include "file_accessor.h"

#include "unit.h"

#include <common/owned.h>
#include <common/text.h>
#include <file/helpers.h>
#include <file/native_name.h>
#include <host/linux_support.h>

#include <climits>

#include <sys/stat.h>
#include <unistd.h>

namespace Common::Registry
{

constinit RecursiveLock KeyFileLock;

namespace
{

constexpr char16_t TempSuffix[] = u".tmp";
constexpr char16_t DamagedSuffix[] = u".damaged";
constexpr uint32_t DefaultMode = 0644;
constexpr uint32_t SameOwner = ~uint32_t{0};
constexpr uint64_t LockOffset = 0;
constexpr uint64_t LockLength = 1;

/// For what a file object cannot do. It goes through the host, as the file layer does.
BasicDescriptor<LinuxExClose> OpenDescriptor(const std::string& path, int flags)
{
  return BasicDescriptor<LinuxExClose>(LinuxExOpen(path.c_str(), flags | O_CLOEXEC, 0));
}

/// The host's signal handlers may break into the wait.
template <typename Request>
Error WaitForLock(file_object& file, Request request)
{
  Error error;
  do
  {
    request();
    error = file.TakeError();
  } while (error.IsCausedBy(EINTR));
  return error.Is(FILE_NOT_SUPPORTED) ? Error() : error;
}

class CommonFileAccessor final : public FileAccessor
{
public:
  CommonFileAccessor(std::unique_ptr<rio_dir> directory, String fileName)
    : Dir(std::move(directory)), FileName(std::move(fileName)), TempName(FileName + TempSuffix),
      Path(FileNameToNative(Dir->GetPath() + FileName))
  {}

  Error OpenForRead(std::unique_ptr<ri_file>& file) override
  {
    return OpenLocked(
      file, [this] { return Dir->OpenI(FileName.c_str(), true); }, &ri_file::LockShared);
  }

  Error OpenForWrite(std::unique_ptr<rio_file>& file) override
  {
    while (true)
    {
      Error error = OpenExclusive(file);
      if (!error.Is(FILE_NOT_FOUND))
        return error;

      // Unlike Create, this cannot truncate what another first writer has just committed.
      Dir->CreateDeviceNode(FileName.c_str(), ENTRY_FILE, DefaultMode, 0, 0);
      MadeKeyFile = !Dir->Bad();
      if (Dir->Bad() && !Dir->GetError().Is(FILE_ALREADY_EXISTS))
        return Dir->TakeError();
      if (IsSymbolicLink())
        return error;
    }
  }

  Error CreateTemp(std::unique_ptr<ro_file>& file) override
  {
    // One that a killed writer left behind may be another user's, or open in someone's hands.
    if (Error error = RemoveEntry(TempName); error.Failed())
      return error;

    const AccessRights ownerOnly{.UnixMode = S_IRUSR | S_IWUSR};
    MadeTemp = true;
    auto temp = Dir->Create(TempName.c_str(), true, &ownerOnly);
    if (!temp)
      return Dir->TakeError();

    Dir->SetUnixOwner(TempName.c_str(), Status.st_uid, Status.st_gid);
    if (Dir->Bad())
      Dir->SetUnixOwner(TempName.c_str(), SameOwner, Status.st_gid);
    Dir->SetUnixPermissions(TempName.c_str(), Status.st_mode & ALLPERMS);
    if (!Dir->Bad())
      file = std::move(temp);
    return Dir->TakeError();
  }

  Error CommitTemp() override
  {
    Dir->Rename(TempName.c_str(), FileName.c_str());
    if (Dir->Bad())
      return Dir->TakeError();
    MadeKeyFile = MadeTemp = false;
    return SyncDirectory(*Dir);
  }

  Error KeepDamaged() override
  {
    for (uint32_t number = 1;; ++number)
    {
      const String ending = number == 1 ? String() : WidenNarrowText('.' + std::to_string(number));
      Dir->CreateHardLink((FileName + DamagedSuffix + ending).c_str(), FileName.c_str());
      if (!Dir->GetError().Is(FILE_ALREADY_EXISTS))
        return Dir->TakeError();
    }
  }

  void RollBack() override
  {
    if (std::exchange(MadeTemp, false))
      Dir->Remove(TempName.c_str());
    // Another writer may have been first to lock the empty file, and have replaced it.
    if (std::exchange(MadeKeyFile, false) && Status.st_size == 0)
      Dir->Remove(FileName.c_str());
  }

  Error Remove() override
  {
    // Without the lock, a writer who has read the file already would bring all of it back. But an entry that cannot
    // be opened for writing may still be removed.
    std::unique_ptr<rio_file> file;
    if (OpenExclusive(file).Is(FILE_NOT_FOUND) && !IsSymbolicLink())
      return {};
    if (Error error = RemoveEntry(FileName); error.Failed())
      return error;
    // The key is gone whatever this says.
    static_cast<void>(SyncDirectory(*Dir));
    return {};
  }

private:
  /// Returns with the lock on the file that the name leads to now, and with its Status.
  template <typename File, typename Open, typename Lock>
  Error OpenLocked(std::unique_ptr<File>& result, Open open, Lock lock)
  {
    while (true)
    {
      // This keeps the inode's number from going to a later replacement, which would then pass for the same file.
      const auto pin = OpenDescriptor(Path, O_PATH);
      struct stat pinned = {};
      if (!pin || fstat(pin.Get(), &pinned) != 0)
        return MakePosixFileError(FILE_OPEN_FAILED, Path.c_str(), nullptr, Unit.Here());
      // A stray pipe would never open, and a device might never end.
      if (!S_ISREG(pinned.st_mode))
        return MakePathError(FILE_OPEN_FAILED, Path.c_str(), Unit.Here());

      std::unique_ptr<File> file = open();
      if (!file)
        return Dir->TakeError();
      if (Error error = WaitForLock(*file, [&] { ((*file).*lock)(LockOffset, LockLength, true); }); error.Failed())
        return error;

      if (stat(Path.c_str(), &Status) != 0)
        return MakePosixFileError(FILE_OPEN_FAILED, Path.c_str(), nullptr, Unit.Here());
      if (Status.st_dev == pinned.st_dev && Status.st_ino == pinned.st_ino)
      {
        result = std::move(file);
        return {};
      }
    }
  }

  Error OpenExclusive(std::unique_ptr<rio_file>& file)
  {
    return OpenLocked(
      file, [this] { return Dir->OpenIO(FileName.c_str(), true); }, &rio_file::LockExclusive);
  }

  /// Such a name is taken even when it leads nowhere.
  bool IsSymbolicLink()
  {
    const auto entry = Dir->GetIterator(FileName.c_str());
    return entry && entry->GetType() == ENTRY_SYMLINK;
  }

  Error RemoveEntry(const String& name)
  {
    Dir->Remove(name.c_str());
    return Dir->GetError().Is(FILE_NOT_FOUND) ? Error() : Dir->TakeError();
  }

  const std::unique_ptr<rio_dir> Dir;
  const String FileName;
  const String TempName;
  const std::string Path;
  struct stat Status = {};
  bool MadeKeyFile = false;
  bool MadeTemp = false;
};

} // namespace

std::unique_ptr<FileAccessor> CreateCommonFileAccessor(std::unique_ptr<rio_dir> directory, String fileName)
{
  return std::make_unique<CommonFileAccessor>(std::move(directory), std::move(fileName));
}

bool IsUsableFileName(const String& fileName)
{
  const std::string longest = FileNameToNative(fileName + TempSuffix);
  return !longest.empty() && longest.size() <= NAME_MAX && longest.find('/') == std::string::npos;
}

} // namespace Common::Registry
