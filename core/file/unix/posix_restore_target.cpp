#include "posix_restore_target.h"

#include "posix_backup.h"
#include "posix_file.h"
#include "posix_iterator.h"
#include "posix_support.h"

#include <file/helpers.h>
#include <file/native_name.h>

#include <algorithm>
#include <fstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using Common::Error;

namespace
{

constexpr uint32_t PrivateMode = S_IRUSR | S_IWUSR;

/// Changing the owner clears file capabilities, and an access list would open the file to others too early.
bool MustFollowOwner(std::string_view attribute)
{
  return attribute == "security.capability" || attribute == "system.posix_acl_access" || attribute == "system.nfs4_acl";
}

/// These belong to the machine rather than to the file, so a file system may do without them.
bool IsDispensable(std::string_view attribute)
{
  return attribute == "security.selinux" || attribute == "trusted.pfcache";
}

/// Asking umask() would change it for a moment, under all of the host's threads.
uint32_t ReadUmask()
{
  constexpr std::string_view label = "Umask:";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
  {
    if (line.starts_with(label))
      return std::strtoul(line.c_str() + label.size(), nullptr, 8);
  }
  return S_IRWXG | S_IRWXO;
}

/// The folder above the entry at `path`, with its separator.
std::string ParentOf(const std::string& path)
{
  return path.substr(0, path.rfind('/') + 1);
}

/// What Create gives a new file at `place`. A default access list of the directory would take the umask's place, so
/// the file system is asked where it can make a file without a name.
uint32_t NewFileMode(const posix_dir::EntryPlace& place)
{
  constexpr int probing = O_TMPFILE | O_WRONLY | O_CLOEXEC;
  const Common::Descriptor probe(place.Folder == AT_FDCWD ? open(ParentOf(place.Path).c_str(), probing, DefaultFileMode)
                                                          : openat(place.Folder, ".", probing, DefaultFileMode));
  struct stat status = {};
  return probe && fstat(probe.Get(), &status) == 0 ? status.st_mode : DefaultFileMode & ~ReadUmask();
}

/// Followed by a hyphen and 16 random hexadecimal digits, so that others cannot take the name first.
constexpr char16_t DraftStem[] = u".restore";

} // namespace

PosixRestoreTarget::~PosixRestoreTarget()
{
  if (Draft)
    (*Draft)([](int folder, const char* name) { return unlinkat(folder, name, 0); });
}

std::unique_ptr<ro_file> PosixRestoreTarget::CreatePrivateFile()
{
  Place = Directory.Locate(GetName(), FILE_CREATE_FAILED, PosixUnit.Here("Create"));
  if (!Place)
    return nullptr;
  Path = Place->Path;

  std::unique_ptr<rio_file> file = Directory.CreateAt(*Place, O_EXCL, false, PrivateMode);
  // Only a regular file is replaced; anything else in the way fails the restore.
  if (!file && Directory.GetError().Is(FILE_ALREADY_EXISTS) && LockFileInTheWay())
    file = CreateDraft();
  if (file)
    Descriptor = static_cast<posix_file&>(*file).GetDescriptor();
  return file;
}

bool PosixRestoreTarget::LockFileInTheWay()
{
  const Error inTheWay = Directory.GetError();
  const auto entry = Directory.GetIterator(GetName());
  const struct stat* seen = entry ? static_cast<posix_dir::stat_iterator&>(*entry).GetSeenStat() : nullptr;
  if (!seen || !S_ISREG(seen->st_mode))
  {
    Directory.SetError(inTheWay);
    return false;
  }
  // Only what was seen is opened, and only to be locked. As by an open, the lock is exclusive where the file may be
  // written, and shared where it can only be read, as a file being run or one that is not ours to write: that still
  // keeps out anyone who would write it under a lock.
  short type = F_WRLCK;
  Lock = Directory.OpenSeen(entry.get(), O_WRONLY, true);
  if (!Lock && Directory.GetError().Is(FILE_ACCESS_DENIED))
  {
    type = F_RDLCK;
    Lock = Directory.OpenSeen(entry.get(), O_RDONLY, true);
  }
  if (!Lock)
    return false;
  // Unlike the lock of an open, this one is kept out by the host's own locks too, as where another of its threads
  // writes the file back.
  const int descriptor = static_cast<posix_file&>(*Lock).GetDescriptor();
  Error error = DoLockFileHandle(descriptor, type, false, 0, 0, LockHolder::OpenFile);
  // Record locks do not see those of flock, which a holder may use instead. This one is held by the open file as well,
  // and so until the commit.
  if (!error.Failed() && flock(descriptor, (type == F_WRLCK ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
    error = MakePosixFileError(FILE_LOCK_FAILED, Path.c_str(), nullptr, PosixUnit.Here("DoLockFileHandle"));
  if (error.Failed())
  {
    Directory.SetError(Error(FILE_ACCESS_DENIED, PosixUnit.Here("Open")).AttachReason(error));
    Lock.reset();
    return false;
  }
  Replaced = *seen;
  return true;
}

std::unique_ptr<rio_file> PosixRestoreTarget::CreateDraft()
{
  posix_dir* folder = &Directory;
  if (Place->Folder == AT_FDCWD)
  {
    const size_t slash = Path.rfind('/');
    DraftFolder = std::make_unique<posix_dir>(Path.substr(0, std::max<size_t>(slash, 1)));
    folder = DraftFolder.get();
  }
  std::unique_ptr<rio_file> file;
  String name;
  // Nobody else knows the draft, so it needs no lock.
  if (const Error reason = CreateFileBeside(*folder, DraftStem, {.Mode = PrivateMode}, file, name); reason.Failed())
  {
    // Writing in place instead would change the old file under all of its names.
    Directory.SetError(MakePathError(FILE_CREATE_FAILED, Path.c_str(), PosixUnit.Here("Create")).AttachReason(reason));
    return nullptr;
  }
  Draft = folder->LocateNative(FileNameToNative(name).c_str());
  Directory.ClearError();
  // The name holds the old file until the commit, and that is never removed.
  Keep();
  return file;
}

Error PosixRestoreTarget::Commit()
{
  if (!GetFile())
    return {};
  if (Draft)
  {
    // Another file put under the name meanwhile is not the one locked, and may have a holder of its own.
    struct stat inTheWay = {};
    const auto look = [&](int folder, const char* name) {
      return fstatat(folder, name, &inTheWay, AT_SYMLINK_NOFOLLOW);
    };
    if ((*Place)(look) != 0 || inTheWay.st_dev != Replaced->st_dev || inTheWay.st_ino != Replaced->st_ino)
      return MakePathPairError(FILE_RENAME_FAILED, Draft->Path.c_str(), Path.c_str(), PosixUnit.Here("Rename"));
    const int renamed = (*Draft)([&](int draftFolder, const char* draftName) {
      return (*Place)([&](int folder, const char* name) { return renameat(draftFolder, draftName, folder, name); });
    });
    if (renamed != 0)
      return MakePosixFileError(FILE_RENAME_FAILED, Draft->Path.c_str(), Path.c_str(), PosixUnit.Here("Rename"));
    Draft.reset();
    Lock.reset();
  }
  // Until the folder is on the disk too, a crash may lose the new name, or bring back the old file under it.
  return SyncItemFolder();
}

Error PosixRestoreTarget::SyncItemFolder() const
{
  Error flushed = Place->Folder == AT_FDCWD
                    ? SyncFolder(ParentOf(Path), PosixUnit.Here("SyncDirectory"))
                    : SyncFolder(Place->Folder, ParentOf(Path), PosixUnit.Here("SyncDirectory"));
  // One that may be written but not read cannot be opened to be flushed, but its whole file system can.
  if (flushed.IsCausedBy(EACCES) && syncfs(Descriptor) == 0)
    return {};
  return flushed;
}

void PosixRestoreTarget::Created(uint32_t kind)
{
  if (GetFile())
    return;
  Place = Directory.Locate(GetName(), FILE_CREATE_FAILED, PosixUnit.Here("Create"));
  if (!Place)
    return;
  Path = Place->Path;
  struct stat status = {};
  const auto look = [&](int folder, const char* name) { return fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW); };
  if ((*Place)(look) == 0 && (status.st_mode & S_IFMT) == ModeBitsOf(kind))
    Made = status;
}

int PosixRestoreTarget::ReachMade(Common::CodedMessage failure, const char* operation, Error& error)
{
  if (!Entry && Made)
  {
    Common::Descriptor entry((*Place)(OpenEntry));
    struct stat status = {};
    if (entry && fstat(entry.Get(), &status) == 0 && status.st_dev == Made->st_dev && status.st_ino == Made->st_ino)
      Entry = std::move(entry);
  }
  if (Entry)
    return Entry.Get();
  error = MakePathError(failure, Path.c_str(), PosixUnit.Here(operation));
  return -1;
}

bool PosixRestoreTarget::IsRealDirectory()
{
  const auto entry = Directory.GetIterator(GetName());
  return entry && entry->GetType() == ENTRY_DIRECTORY;
}

void PosixRestoreTarget::SetDefaultPermissions()
{
  // Where the mode cannot be changed now, it could not be made private either.
  if (!GetFile())
    return;
  if (!Replaced)
    return static_cast<void>(fchmod(Descriptor, NewFileMode(*Place)));

  // The file takes the old one's place with its owner and permissions, as far as they may be given: who may not give
  // files away keeps it. The set-user and set-group bits stay behind, since they vouched for the old contents.
  [[maybe_unused]] const bool given = fchown(Descriptor, Replaced->st_uid, Replaced->st_gid) == 0;
  fchmod(Descriptor, Replaced->st_mode & ALLPERMS & ~(S_ISUID | S_ISGID));
}

Error PosixRestoreTarget::ChangeTimes(int64_t modification, int64_t creation, int64_t access)
{
  Error error;
  const int entry = ReachMade(FILE_WRITE_FAILED, "IOCTL", error);
  if (entry < 0)
    return error;
  // A link keeps its own times, as when they are set by name.
  if (S_ISLNK(Made->st_mode))
    return {FILE_NOT_SUPPORTED, PosixUnit.Here("IOCTL")};
  const SetEntryTimesRequest times{{}, GetName(), modification, creation, access};
  if (ChangeEntryTimes(entry, TimesOf(times)) != 0)
    return MakePosixFileError(FILE_WRITE_FAILED, Path.c_str(), nullptr, PosixUnit.Here("IOCTL"));
  return {};
}

Error PosixRestoreTarget::ChangeOwner(uint32_t uid, uint32_t gid)
{
  if (GetFile())
    return Outcome(fchown(Descriptor, uid, gid), "SetUnixOwner");
  Error error;
  const int entry = ReachMade(FILE_ACCESS_DENIED, "SetUnixOwner", error);
  if (entry < 0)
    return error;
  return Outcome(fchownat(entry, "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW), "SetUnixOwner");
}

Error PosixRestoreTarget::ChangePermissions(uint32_t mode)
{
  if (GetFile())
    return Outcome(fchmod(Descriptor, mode), "SetUnixPermissions");
  Error error;
  const int entry = ReachMade(FILE_ACCESS_DENIED, "SetUnixPermissions", error);
  if (entry < 0)
    return error;
  // A link has no mode of its own.
  if (S_ISLNK(Made->st_mode))
    return {FILE_NOT_SUPPORTED, PosixUnit.Here("SetUnixPermissions")};
  return Outcome(ChangeEntryMode(entry, mode), "SetUnixPermissions");
}

Error PosixRestoreTarget::Outcome(int result, const char* operation) const
{
  return result == 0 ? Error()
                     : MakePosixFileError(FILE_ACCESS_DENIED, Path.c_str(), nullptr, PosixUnit.Here(operation));
}

Error PosixRestoreTarget::SetAttribute(const std::string& name, Common::Bytes value)
{
  if (!MustFollowOwner(name))
    return SetXattr(name, value);
  HeldAttributes[name] = std::move(value);
  return {};
}

void PosixRestoreTarget::SetHeldAttributes()
{
  for (const auto& [name, value] : HeldAttributes)
  {
    if (!Bad())
      SetError(SetXattr(name, value));
  }
}

Error PosixRestoreTarget::SetXattr(const std::string& name, const Common::Bytes& value)
{
  if (fsetxattr(Descriptor, name.c_str(), value.data(), value.size(), 0) == 0)
    return {};
  if (errno == EOPNOTSUPP && IsDispensable(name))
    return {};
  return MakePosixFileError(FILE_WRITE_FAILED, Path.c_str(), name.c_str(), PosixBackupUnit.Here());
}
