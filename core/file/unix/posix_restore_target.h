#pragma once

#include "../restore_target.h"
#include "posix_dir.h"

#include <map>

/// An entry on disk. Once a regular file is open it is changed through its descriptor alone, so that nothing that is
/// put under its name meanwhile gets its owner or mode.
class PosixRestoreTarget final : public RestoreTarget
{
public:
  PosixRestoreTarget(posix_dir& directory, const char16_t* name) : RestoreTarget(directory, name), Directory(directory)
  {}

  /// Sets an extended attribute of the regular file, now or in SetHeldAttributes.
  Common::Error SetAttribute(const std::string& name, Common::Bytes value);

  void SetDefaultPermissions() override;
  void SetHeldAttributes() override;

private:
  std::unique_ptr<ro_file> CreatePrivateFile() override;
  bool IsRealDirectory() override;
  Common::Error ChangeOwner(uint32_t uid, uint32_t gid) override;
  Common::Error ChangePermissions(uint32_t mode) override;

  Common::Error EmptyAndMakePrivate(ro_file& file);
  Common::Error SetXattr(const std::string& name, const Common::Bytes& value);
  /// Takes what a system call returned, and fails as that operation of the directory would.
  Common::Error Outcome(int result, const char* operation) const;

  posix_dir& Directory;

  // Of the regular file.
  std::string Path;
  int Descriptor = -1;
  std::optional<uint32_t> OverwrittenMode;
  std::map<std::string, Common::Bytes> HeldAttributes;
};
