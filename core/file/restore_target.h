#pragma once

#include "chunk_format.h"

#include <common/types.h>
#include <file/dir.h>

#include <optional>

/// The entry that a restore builds. Its first failure sticks. Unless it is kept, it is removed with this object; a
/// directory always stays.
class RestoreTarget
{
public:
  RestoreTarget(const RestoreTarget&) = delete;
  RestoreTarget& operator=(const RestoreTarget&) = delete;
  virtual ~RestoreTarget();

  bool Bad() const { return Failure.Failed(); }
  const Common::Error& GetError() const { return Failure; }
  void SetError(Common::Error error) { Failure = std::move(error); }

  bool Exists() const { return Kind.has_value(); }
  /// Null unless a regular file was created.
  ro_file* GetFile() const { return FileTarget.get(); }
  String GetPath() const;
  void Keep() { Kept = true; }

  /// The first of these creates the entry. After that the same kind is accepted, and any other is FILE_DATA_CORRUPT.
  void MayCreateFile();
  void MayCreateDirectory();
  void MayCreateNode(uint32_t type, uint32_t mode, uint32_t major, uint32_t minor);
  void MayCreateLink(const char16_t* text);

  /// These do nothing after a failure, and skip what the directory does not support.
  void SetTargetDOSAttributes(uint32_t attributes);
  void SetTargetTimes(int64_t modification, int64_t creation);
  /// Returns whether the entry really has that owner now.
  bool SetTargetOwner(uint32_t uid, uint32_t gid);
  void SetTargetPermissions(uint32_t mode);

  /// Sets the item value, where the directory keeps one.
  void SetTargetMode(uint32_t value);

  /// Ends the privacy of a file for which no mode came: it gets the permissions that a plain Create would have left.
  virtual void SetDefaultPermissions() = 0;
  /// Applies what had to wait until the owner was settled.
  virtual void SetHeldAttributes() = 0;
  /// Puts the finished entry under its name, where it was built under another.
  virtual Common::Error Commit() = 0;

protected:
  /// Both must outlive the target.
  RestoreTarget(ro_dir& directory, const char16_t* name) : Directory(directory), Name(name) {}

  const char16_t* GetName() const { return Name; }

  /// Creates a new regular file that only its owner can read. A failure is left in the directory.
  virtual std::unique_ptr<ro_file> CreatePrivateFile() = 0;
  /// Whether the entry that is in the way is a directory itself, and not a link to one.
  virtual bool IsRealDirectory() = 0;

  /// Learns that the entry of `kind` is now under the name, created or, for a directory, found there.
  virtual void Created(uint32_t kind) { static_cast<void>(kind); }

  /// Changes the entry that is not a regular file of ours. Not supported is accepted.
  virtual Common::Error ChangeTimes(int64_t modification, int64_t creation, int64_t access);
  virtual Common::Error ChangeOwner(uint32_t uid, uint32_t gid);
  virtual Common::Error ChangePermissions(uint32_t mode);

private:
  template <typename Create>
  void MayCreate(uint32_t kind, Create create);
  void FailIfSupported(Common::Error error);

  std::optional<uint32_t> Kind;
  ro_dir& Directory;
  const char16_t* const Name;
  std::unique_ptr<ro_file> FileTarget;
  Common::Error Failure;
  bool Kept = false;
};
