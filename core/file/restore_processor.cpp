// The course of a restore: the chunks first, then the settings that they held.
#include "restore_processor.h"

namespace RestoreHelpers
{
namespace
{

constexpr uint32_t SetUserAndGroupBits = 06000;

SecurityAnswer Ask4SecurityWriting(const RestoreTarget& target, BackupCallback* callback)
{
  if (!callback)
    return ANSWER_IGNORE;
  Common::Error question(FILE_ASK_SECURITY_WRITING, BackupUnit.Here());
  const SecurityAnswer answer = callback->Ask(question.AttachReason(target.GetError()), target.GetPath().c_str());
  BackupUnit.Assert(answer != ANSWER_RETRY, "false");
  return answer;
}

} // namespace

Common::Error CommonRestoreChunkProcessor::DoRestore(const RestoreRequest& request)
{
  while (true)
  {
    if (Target.Bad())
      return Target.GetError();
    if (IsCancelled(request.Callback))
      return {FILE_CANCELLED, BackupUnit.Here()};
    uint8_t kind = 0;
    auto source = request.Reader->NextChunk(kind);
    if (!source)
      break;
    if (Common::Error error = ProcessChunk(kind, source, request); error.Failed())
      return error;
  }

  if (!Target.Exists())
    Target.MayCreateFile();
  if (!Target.Bad())
    ApplySettings(request.Callback);
  // Only now, so that a crash cannot keep the data with a wrong owner or mode.
  if (ro_file* file = Target.GetFile(); file && !Target.Bad())
  {
    file->Flush();
    Target.SetError(file->TakeError());
  }
  if (!Target.Bad())
    Target.SetError(Target.Commit());
  if (!Target.Bad())
    Target.Keep();
  return Target.GetError();
}

void CommonRestoreChunkProcessor::ApplySettings(BackupCallback* callback)
{
  // Before the owner, whose change must clear the set-user bit that an overwritten file gets back.
  if (!HasMode())
    Target.SetDefaultPermissions();
  if (DOSAttributes != VALUE_NOT_AVAILABLE)
    Target.SetTargetDOSAttributes(DOSAttributes);
  if (ModificationTime != 0 || CreationTime != 0)
    Target.SetTargetTimes(ModificationTime, CreationTime);
  ApplySecurity(callback);
  if (ItemValue != 0 && Answer != ANSWER_IGNORE && Answer != ANSWER_ABORT)
    Target.SetTargetMode(ItemValue);
}

void CommonRestoreChunkProcessor::ApplySecurity(BackupCallback* callback)
{
  bool owned = false;
  if (HasOwner())
  {
    owned = Target.SetTargetOwner(Uid, Gid);
    OfferToIgnore(callback);
  }
  if (!Target.Bad())
    Target.SetHeldAttributes();
  if (!Target.Bad() && HasMode())
  {
    // Those bits would lend out the rights of whoever runs the restore, in place of the owner's.
    Target.SetTargetPermissions(owned ? Mode : Mode & ~SetUserAndGroupBits);
    OfferToIgnore(callback);
  }
}

/// One answer serves for the owner and the mode.
void CommonRestoreChunkProcessor::OfferToIgnore(BackupCallback* callback)
{
  if (Target.Bad() && !Answer)
    Answer = Ask4SecurityWriting(Target, callback);
  if (Answer == ANSWER_IGNORE)
    Target.SetError({});
}

} // namespace RestoreHelpers
