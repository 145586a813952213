#include "posix_restore_target.h"

#include "posix_backup.h"
#include "posix_file.h"
#include "posix_support.h"

#include <fstream>

#include <fcntl.h>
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

bool IsRegularFile(const std::string& path)
{
  struct stat status = {};
  return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

uint32_t ModeOf(int descriptor)
{
  struct stat status = {};
  return fstat(descriptor, &status) == 0 ? status.st_mode : PrivateMode;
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

/// What Create gives a new file beside `path`. A default access list of the directory would take the umask's place,
/// so the file system is asked where it can make a file without a name.
uint32_t NewFileMode(const std::string& path)
{
  const std::string parent = path.substr(0, path.rfind('/') + 1);
  const Common::Descriptor probe(open(parent.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, DefaultFileMode));
  struct stat status = {};
  return probe && fstat(probe.Get(), &status) == 0 ? status.st_mode : DefaultFileMode & ~ReadUmask();
}

} // namespace

std::unique_ptr<ro_file> PosixRestoreTarget::CreatePrivateFile()
{
  Path = Directory.MakeChildPath(GetName(), FILE_CREATE_FAILED, PosixUnit.Here("Create"));
  if (Path.empty())
    return nullptr;

  auto file = Directory.CreateAt(Path, O_EXCL, false, PrivateMode);
  const bool overwrites = Directory.GetError().Is(FILE_ALREADY_EXISTS) && IsRegularFile(Path);
  // Should the entry be swapped after that look, a link is not followed and only a regular file can be truncated.
  if (overwrites)
    file = Directory.CreateAt(Path, O_NOFOLLOW | O_NOCTTY, false, PrivateMode);
  if (!file)
    return nullptr;

  Descriptor = static_cast<posix_file&>(*file).GetDescriptor();
  if (overwrites)
    Directory.SetError(EmptyAndMakePrivate(*file));
  return Directory.Bad() ? nullptr : std::move(file);
}

Error PosixRestoreTarget::EmptyAndMakePrivate(ro_file& file)
{
  // A file of somebody else may be open to writing and yet keep its mode. Find that out while it is still whole.
  const uint32_t mode = ModeOf(Descriptor);
  if (S_ISREG(mode) && (mode & (S_IRGRP | S_IROTH)) && fchmod(Descriptor, mode) != 0 && errno == EPERM)
    return MakePosixFileError(FILE_ACCESS_DENIED, Path.c_str(), nullptr, PosixUnit.Here("Create"));

  file.Truncate(0);
  if (file.Bad())
    return file.TakeError();
  // Truncating may have cleared the set-user and set-group bits.
  OverwrittenMode = ModeOf(Descriptor);
  fchmod(Descriptor, PrivateMode);
  return {};
}

bool PosixRestoreTarget::IsRealDirectory()
{
  const auto entry = Directory.GetIterator(GetName());
  return entry && entry->GetType() == ENTRY_DIRECTORY;
}

void PosixRestoreTarget::SetDefaultPermissions()
{
  // Where the mode cannot be changed now, it could not be made private either.
  if (GetFile())
    fchmod(Descriptor, OverwrittenMode ? *OverwrittenMode : NewFileMode(Path));
}

Error PosixRestoreTarget::ChangeOwner(uint32_t uid, uint32_t gid)
{
  return GetFile() ? Outcome(fchown(Descriptor, uid, gid), "SetUnixOwner") : RestoreTarget::ChangeOwner(uid, gid);
}

Error PosixRestoreTarget::ChangePermissions(uint32_t mode)
{
  return GetFile() ? Outcome(fchmod(Descriptor, mode), "SetUnixPermissions") : RestoreTarget::ChangePermissions(mode);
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
