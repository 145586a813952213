#include "restore_target.h"

#include <file/helpers.h>

RestoreTarget::~RestoreTarget()
{
  FileTarget.reset();
  if (!Kept && Exists() && Kind != ENTRY_DIRECTORY)
    Directory.Remove(Name);
}

String RestoreTarget::GetPath() const
{
  auto* const readable = dynamic_cast<i_dir*>(&Directory);
  const char16_t* path = readable ? readable->GetPath() : nullptr;
  return String(path ? path : u"") + Name;
}

/// `create` leaves its outcome in the directory.
template <typename Create>
void RestoreTarget::MayCreate(uint32_t kind, Create create)
{
  if (Kind == kind)
    return;
  if (Exists())
    return SetError({FILE_DATA_CORRUPT, BackupUnit.Here("MayCreate")});

  create();
  SetError(Directory.TakeError());
  if (Bad())
    return;
  Kind = kind;
  Created(kind);
}

void RestoreTarget::MayCreateFile()
{
  MayCreate(ENTRY_FILE, [&] {
    FileTarget = CreatePrivateFile();
    BackupUnit.Assert((FileTarget != nullptr) == !Directory.Bad(), "(FileTarget != 0) == result");
  });
}

void RestoreTarget::MayCreateDirectory()
{
  MayCreate(ENTRY_DIRECTORY, [&] {
    Directory.CreateDir(Name, nullptr);
    const Common::Error error = Directory.TakeError();
    Directory.SetError(error.Is(FILE_ALREADY_EXISTS) && IsRealDirectory() ? Common::Error() : error);
  });
}

void RestoreTarget::MayCreateNode(uint32_t type, uint32_t mode, uint32_t major, uint32_t minor)
{
  MayCreate(type, [&] { Directory.CreateDeviceNode(Name, type, mode, major, minor); });
}

void RestoreTarget::MayCreateLink(const char16_t* text)
{
  MayCreate(ENTRY_SYMLINK, [&] { Directory.CreateSymLink(Name, text); });
}

void RestoreTarget::SetTargetDOSAttributes(uint32_t attributes)
{
  if (Bad())
    return;
  Directory.SetDOSAttributes(Name, attributes);
  FailIfSupported(Directory.TakeError());
}

void RestoreTarget::SetTargetTimes(int64_t modification, int64_t creation)
{
  if (Bad())
    return;
  // The stream has no access time, so this serves for both.
  const int64_t time = modification != 0 ? modification : creation;
  if (FileTarget)
  {
    SetFileTimesRequest request{{}, time, creation, time};
    FileTarget->IOCTL(&request);
    return SetError(FileTarget->TakeError());
  }
  FailIfSupported(ChangeTimes(time, creation, time));
}

bool RestoreTarget::SetTargetOwner(uint32_t uid, uint32_t gid)
{
  if (Bad())
    return false;
  const Common::Error error = ChangeOwner(uid, gid);
  FailIfSupported(error);
  return !error.Failed();
}

void RestoreTarget::SetTargetPermissions(uint32_t mode)
{
  if (!Bad())
    FailIfSupported(ChangePermissions(mode));
}

void RestoreTarget::SetTargetMode(uint32_t value)
{
  static_cast<void>(FileTarget ? SetItemValueOnFile(*FileTarget, value) : SetItemValueByName(Directory, Name, value));
}

Common::Error RestoreTarget::ChangeTimes(int64_t modification, int64_t creation, int64_t access)
{
  SetEntryTimesRequest request{{}, Name, modification, creation, access};
  Directory.IOCTL(&request);
  return Directory.TakeError();
}

Common::Error RestoreTarget::ChangeOwner(uint32_t uid, uint32_t gid)
{
  Directory.SetUnixOwner(Name, uid, gid);
  return Directory.TakeError();
}

Common::Error RestoreTarget::ChangePermissions(uint32_t mode)
{
  Directory.SetUnixPermissions(Name, mode);
  return Directory.TakeError();
}

void RestoreTarget::FailIfSupported(Common::Error error)
{
  if (!error.Is(FILE_NOT_SUPPORTED))
    SetError(std::move(error));
}
