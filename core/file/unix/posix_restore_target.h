#pragma once

#include "../restore_target.h"
#include "posix_dir.h"

#include <map>

#include <sys/stat.h>

/// An entry on disk. Once a regular file is open it is changed through its descriptor alone, so that nothing that is
/// put under its name meanwhile gets its owner or mode. Any other entry is looked at right after it was made, and its
/// times, owner and mode then go through one descriptor of it, opened once and checked to be that entry: what was
/// put under the name in between gets nothing, and fails the restore.
///
/// A regular file that is in the way is replaced, never changed: the new one is a draft beside it until it is
/// complete. So the old file's other names, the descriptors open on it, its access list, attributes and set-id bits
/// keep what they had, and a failed restore leaves it in place. The old file is locked first, with a record lock and
/// with flock, and stays so until the new file has its name: one that another process, or another thread of this one,
/// holds locked in either way, and so may still write, is left as it is.
///
/// The entry, its draft and the file in the way are all reached through the directory's descriptor of its folder.
/// A regular file gets its owner and mode before it is flushed, and its folder is flushed before the restore of the
/// item is done, so that a crash keeps neither a name without its file nor a file with the wrong owner.
class PosixRestoreTarget final : public RestoreTarget
{
public:
  PosixRestoreTarget(posix_dir& directory, const char16_t* name) : RestoreTarget(directory, name), Directory(directory)
  {}
  ~PosixRestoreTarget() override;

  /// Sets an extended attribute of the regular file, now or in SetHeldAttributes.
  Common::Error SetAttribute(const std::string& name, Common::Bytes value);

  void SetDefaultPermissions() override;
  void SetHeldAttributes() override;
  Common::Error Commit() override;

private:
  std::unique_ptr<ro_file> CreatePrivateFile() override;
  bool IsRealDirectory() override;
  void Created(uint32_t kind) override;
  Common::Error ChangeTimes(int64_t modification, int64_t creation, int64_t access) override;
  Common::Error ChangeOwner(uint32_t uid, uint32_t gid) override;
  Common::Error ChangePermissions(uint32_t mode) override;

  /// The entry that was made, or -1 with the error that `failure` of `operation` gives when something else has its
  /// name now.
  int ReachMade(Common::CodedMessage failure, const char* operation, Common::Error& error);

  /// Locks the regular file under the name. False, with the failure left in the directory, when someone else holds a
  /// lock on it or its lock cannot be taken.
  bool LockFileInTheWay();
  std::unique_ptr<rio_file> CreateDraft();
  Common::Error SetXattr(const std::string& name, const Common::Bytes& value);
  /// Takes what a system call returned, and fails as that operation of the directory would.
  Common::Error Outcome(int result, const char* operation) const;

  /// Flushes the folder that holds the entry, or else its whole file system.
  Common::Error SyncItemFolder() const;

  posix_dir& Directory;
  std::optional<posix_dir::EntryPlace> Place; ///< Of the entry, once it is made.
  std::string Path;                           ///< The entry's, for errors.

  // Of the regular file.
  int Descriptor = -1;
  std::unique_ptr<posix_dir> DraftFolder;     ///< Where the name leads to another folder than the directory's.
  std::optional<posix_dir::EntryPlace> Draft; ///< Where the file is built while another is in the way, until it is
                                              ///< committed.
  std::optional<struct stat> Replaced;        ///< That other file, as it was.
  std::unique_ptr<rio_file> Lock;             ///< Of that file, until the commit.
  std::map<std::string, Common::Bytes> HeldAttributes;

  // Of any other entry.
  std::optional<struct stat> Made; ///< As it was right after it was made, unless it was not of the kind made then.
  Common::Descriptor Entry;        ///< Made itself, once reached.
};
