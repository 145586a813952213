// The steps by which one key file is read, replaced and removed while others do the same.
//
// Whoever holds the exclusive lock on the file that the name leads to owns the name until it renames or removes the
// file. Where there is no file yet, an empty one is made to carry the lock. The temporary file is made under a name
// that nobody can foresee, so nothing that anyone put beside the key file is ever used, followed or replaced.
//
// A key file may be a symbolic link, which an administrator made on purpose. It is then the link's target that is
// locked, replaced in its own directory and kept when damaged, and the link stays. That is done by names, so a link is
// followed only where nobody but root and this process's user can have made or redirected it: the links on the way
// are theirs, and so is every folder from / down to each link and to the target, writable by nobody else unless it is
// sticky, and so is the target itself. Such a link and one that leads to no file are never replaced, nor is a target
// created.
#pragma once

#include <common/mutex.h>
#include <file/dir.h>

namespace Common::Registry
{

/// Held around every use of an accessor, until the files that it opened are closed: range locks do not separate
/// threads, and closing any descriptor of a file drops them. It is one lock for all key files because the kernel takes
/// a process that holds one range lock while it waits for another as party to a deadlock, and refuses it.
extern constinit RecursiveLock KeyFileLock;

class FileAccessor : NonCopyable
{
public:
  ~FileAccessor() override = default;

  /// These wait for the file's lock, which lasts until the file is closed. OpenForWrite creates a missing file.
  /// FILE_NOT_FOUND only where there is no entry. A link that leads to no file gives FILE_OPEN_FAILED with the link
  /// as "path1" and what it holds as "path2"; one that is not to be followed, or whose target's name leaves no room
  /// for the temporary file's, gives it with the target as "path2" and EPERM or ENAMETOOLONG.
  virtual Error OpenForRead(std::unique_ptr<ri_file>& file) = 0;
  virtual Error OpenForWrite(std::unique_ptr<rio_file>& file) = 0;
  /// Whether the latest open failed for such a link.
  virtual bool FoundRefusedLink() const = 0;

  // The next four need the file of OpenForWrite to be open.

  /// An empty file with the key file's mode and, where allowed, its owner.
  virtual Error CreateTemp(std::unique_ptr<ro_file>& file) = 0;
  /// Puts it in the key file's place, durably.
  virtual Error CommitTemp() = 0;
  /// Gives the key file a second name, under which it outlasts the commit.
  virtual Error KeepDamaged() = 0;
  /// Removes what OpenForWrite and CreateTemp have made, unless it was committed.
  virtual void RollBack() = 0;

  /// A file that is not there is no failure.
  virtual Error Remove() = 0;
};

std::unique_ptr<FileAccessor> CreateCommonFileAccessor(std::unique_ptr<rio_dir> directory, String fileName);

/// Whether a directory can hold a key file of this name, and its temporary file beside it.
bool IsUsableFileName(const String& fileName);

} // namespace Common::Registry
