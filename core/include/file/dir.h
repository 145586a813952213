// Directories: i_dir reads one, o_dir changes one, and rio_dir does both.
//
//   const auto etc = OpenCurrentDir()->OpenDir(u"/etc");
//   const auto entry = etc->GetIterator();
//   if (!entry)
//     return etc->TakeError();
//   for (; !entry->Bad(); entry->Next())
//     Show(entry->GetName(), entry->GetSize());
//
// A failed operation stores its error in the directory, and returns null where it would return an object. Unlike a
// file, a directory on disk does not stop at a failure: its last error is the outcome of its latest operation.
// What a directory returns lives on without it.
//
// Names are relative to the directory but NOT CONFINED to it: on disk "../x" and "/etc/x" mean what they say, and the
// empty name is the directory itself.
//
// On disk a directory stands for the folder that it opened, not for its path: an entry's name is looked up in that
// folder, whatever is renamed or linked in the path later, and once the folder is gone its operations fail. A name
// with a "/" or ".." goes by the path. A directory opened by an entry's name does not follow a link there.
//
// Unless `nolock` is given, opening a file also locks the whole of it against other processes, shared for reading and
// exclusive for writing, and fails with FILE_ACCESS_DENIED rather than wait.
#pragma once

#include <file/file.h>
#include <file/identifier.h>
#include <file/notification.h>

#include <memory>
#include <utility>

enum EntryType : uint32_t
{
  ENTRY_FILE = 0,
  ENTRY_CHARACTER_DEVICE = 1,
  ENTRY_BLOCK_DEVICE = 2,
  ENTRY_FIFO = 3,
  ENTRY_SOCKET = 4,
  ENTRY_SYMLINK = 5,
  ENTRY_DIRECTORY = 128,
};

/// What an iterator answers for attributes, a mode or an owner that it does not know.
inline constexpr uint32_t VALUE_NOT_AVAILABLE = 0xFFFFFFFF;

enum DirRelation : int32_t
{
  DIR_SAME = 0,
  DIR_INSIDE = 1, ///< The other directory lies inside this one.
  DIR_UNRELATED = 2,
};

enum SpecialDirId : int32_t
{
  SPECIAL_DIR_SHARED_DATA = 143, ///< /var/lib
  SPECIAL_DIR_USER_DATA = 144,   ///< $HOME
  SPECIAL_DIR_HOME = 145,        ///< $HOME
  SPECIAL_DIR_TEMPORARY = 149,   ///< /tmp
  SPECIAL_DIR_LOGS = 156,        ///< /var/log
};

/// Where null is given instead, files get 0644 and directories 0755. The umask applies to new entries.
struct AccessRights
{
  uint32_t Reserved = 0;
  uint32_t UnixMode = 0;
};

/// The protected operations are those whose result a derived interface narrows, which a std::unique_ptr cannot do by
/// overriding. Callers use the public operation of the same name without "Do".
class i_dir : public virtual file_object
{
public:
  class iterator;

  virtual std::unique_ptr<ri_file> OpenI(const char16_t* name, bool nolock) = 0;
  /// On disk, where the iterator has seen a regular file or a directory, it opens that one or fails: never another
  /// entry that has taken the name since, nor one that a link there leads to.
  virtual std::unique_ptr<ri_file> OpenI(iterator* entry, bool nolock) = 0;
  virtual std::unique_ptr<ri_file> OpenI(const file_identifier* identifier, bool nolock) = 0;

  /// A directory on disk need not exist to be opened: its first operation tells.
  std::unique_ptr<i_dir> OpenDir(const char16_t* name) { return DoOpenDir(name); }
  std::unique_ptr<i_dir> OpenDir(iterator* entry) { return DoOpenDir(entry); }
  std::unique_ptr<i_dir> OpenDir(const file_identifier* identifier) { return DoOpenDir(identifier); }
  /// Opens the directory that holds the last component of `path`, and advances `path` to that component.
  std::unique_ptr<i_dir> OpenParentDir(const char16_t*& path) { return DoOpenParentDir(path); }
  /// Another object on the same directory, or null.
  std::unique_ptr<i_dir> Reopen() { return DoReopen(); }
  std::unique_ptr<i_dir> OpenSpecialDir(SpecialDirId id) { return DoOpenSpecialDir(id); }

protected:
  virtual std::unique_ptr<i_dir> DoOpenDir(const char16_t* name) = 0;
  virtual std::unique_ptr<i_dir> DoOpenDir(iterator* entry) = 0;
  virtual std::unique_ptr<i_dir> DoOpenDir(const file_identifier* identifier) = 0;
  virtual std::unique_ptr<i_dir> DoOpenParentDir(const char16_t*& path) = 0;
  virtual std::unique_ptr<i_dir> DoReopen() { return nullptr; }
  virtual std::unique_ptr<i_dir> DoOpenSpecialDir(SpecialDirId id);

  /// For a result of the operations above, in a directory that opens only others of the kind `Dir`.
  template <typename Dir>
  static std::unique_ptr<Dir> Narrow(std::unique_ptr<i_dir> directory)
  {
    return std::unique_ptr<Dir>(static_cast<Dir*>(directory.release()));
  }

public:
  /// Walks all entries but "." and "..". It stands on the first, or is already at its end.
  virtual std::unique_ptr<iterator> GetIterator() = 0;
  /// These stand on one entry, and are null when it does not exist.
  virtual std::unique_ptr<iterator> GetIterator(const char16_t* name) = 0;
  virtual std::unique_ptr<iterator> GetIterator(const file_identifier* identifier) = 0;
  virtual std::unique_ptr<iterator> GetSelfIterator() = 0;

  /// Null when there is none; on disk it ends with the separator. The text lives as long as the directory.
  virtual const char16_t* GetPath() { return nullptr; }
  virtual DirRelation Compare(i_dir* other) = 0;
  /// Negative, 0 or positive, as strcmp.
  virtual int CompareIdentifiers(const file_identifier* a, const file_identifier* b) = 0;
  virtual uint32_t GetFeatureMask() { return 137; }
  /// In bytes. `available` is what an unprivileged user may still take.
  virtual void GetDriveSize(uint64_t& total, uint64_t& free, uint64_t& available);
  virtual void GetVolumeLabel(char16_t* buffer, int size);
  virtual bool IsSeparator(char16_t unit) { return unit == u'/' || unit == u'\\'; }
  virtual char16_t Separator() { return u'\\'; }
  virtual uint32_t GetNameFlag() { return 0; }
  void IOCTL(ioctl_request* request) override;

  /// Asks for one call of `callback` when the directory next changes, and holds a reference on it until it is replaced,
  /// withdrawn with null, or this object is destroyed. On disk the folder watched is the one that the directory stood
  /// for when this was first called, and its path leading elsewhere is a change, told once; the directory given to the
  /// callback stands for that folder too. A folder put in its place later is not watched: to follow the name, open a
  /// directory on it anew and enable notification there. Where the folder cannot be opened when this is first called
  /// (it is not there, or no descriptor is left), nothing is registered and the error says why. Withdraw every
  /// registration before the process exits. A forked child keeps its copies of the registrations on disk; they are
  /// watched again once it enables one of its own, or, where it was forked inside a notification callback, once that
  /// callback returns.
  virtual void EnableNotification(NotificationCallback* callback);
  /// Asks for one more call. A change since the last one counts.
  virtual void RearmNotification() {}

  /// The directory and the identifier under which an entry is really found. Either may be null.
  using ResolvedEntry = std::pair<std::unique_ptr<i_dir>, std::unique_ptr<file_identifier>>;
  virtual ResolvedEntry ResolveSymLinks(const file_identifier* identifier);

  virtual uint64_t Reserved27() { return 0; }
  virtual std::pair<uint64_t, uint64_t> Reserved28() { return {}; }
  virtual uint64_t Reserved29() { return 0; }
  ~i_dir() override = default;
};

/// Stands on an entry for as long as it holds no failure. A walk ends with FILE_UNEXPECTED_END; any other code means
/// that it broke off, as it does when a value is asked of an entry that has just been removed.
///
/// Texts belong to the iterator and last until it moves. Times are milliseconds since 1970-01-01 UTC.
class i_dir::iterator : public virtual file_object
{
public:
  ~iterator() override = default;

  /// Returns whether it now stands on an entry.
  virtual bool Next() = 0;
  virtual std::unique_ptr<file_identifier> GetIdentifier() = 0;
  virtual const char16_t* GetName() = 0;
  virtual uint64_t Reserved6() { return 0; }
  virtual const char16_t* GetDisplayName() { return GetName(); }
  virtual uint64_t Reserved8() { return 0; }
  virtual uint64_t GetSize() = 0;
  virtual uint64_t GetAllocatedSize() { return GetSize(); }
  /// On disk an EntryType. Like all values, it tells of a symbolic link itself and not of its target.
  virtual uint32_t GetType() = 0;
  virtual int64_t GetModificationTime() { return 0; }
  virtual int64_t GetChangeTime() { return 0; }
  virtual int64_t GetCreationTime() { return 0; }
  virtual int64_t GetAccessTime() { return 0; }
  virtual uint32_t GetDOSAttributes() { return VALUE_NOT_AVAILABLE; }
  /// With the bits of the entry's kind.
  virtual uint32_t GetUnixMode() { return VALUE_NOT_AVAILABLE; }
  virtual bool IsHidden() { return false; }
  virtual uint32_t GetUid() { return VALUE_NOT_AVAILABLE; }
  virtual uint32_t GetGid() { return VALUE_NOT_AVAILABLE; }
  virtual uint64_t Reserved21() { return 0; }
  virtual uint32_t GetLinkCount() { return 1; }
  /// The numbers of a device node.
  virtual uint32_t GetMajor() { return 0; }
  virtual uint32_t GetMinor() { return 0; }
  virtual uint32_t Reserved25() { return 1; }
  virtual uint64_t GetInode() { return 0; }
  /// The text that a symbolic link holds, or null.
  virtual const char16_t* GetLinkTarget() { return nullptr; }
};

class o_dir : public virtual file_object
{
public:
  /// Opens an existing file, without truncating it.
  virtual std::unique_ptr<ro_file> OpenO(const char16_t* name, bool nolock) = 0;
  virtual void Remove(const char16_t* name) = 0;
  /// Replaces an existing `newName` in one step.
  virtual void Rename(const char16_t* name, const char16_t* newName) = 0;
  virtual void CreateHardLink(const char16_t* name, const char16_t* existingName);
  /// The link holds `target` as it is given.
  virtual void CreateSymLink(const char16_t* name, const char16_t* target);
  virtual void CreateDir(const char16_t* name, const AccessRights* rights) = 0;
  virtual void RemoveDir(const char16_t* name) = 0;
  /// `rights` must not be null.
  virtual void SetAccessRights(const char16_t* name, const AccessRights* rights);
  virtual void SetDOSAttributes(const char16_t* name, uint32_t attributes);
  /// Refuses a symbolic link with FILE_NOT_SUPPORTED. The entry that was checked is the one changed, even when a link
  /// takes its name meanwhile.
  virtual void SetUnixPermissions(const char16_t* name, uint32_t mode);
  /// Changes a symbolic link itself.
  virtual void SetUnixOwner(const char16_t* name, uint32_t uid, uint32_t gid);
  /// `type` is an EntryType from ENTRY_FILE to ENTRY_SOCKET.
  virtual void CreateDeviceNode(const char16_t* name, uint32_t type, uint32_t mode, uint32_t major, uint32_t minor);
  void IOCTL(ioctl_request* request) override;

  /// Creates a file, or empties an existing one once it has its lock.
  std::unique_ptr<ro_file> Create(const char16_t* name, bool nolock, const AccessRights* rights)
  {
    return DoCreateO(name, nolock, rights);
  }

  /// As those of i_dir.
  std::unique_ptr<o_dir> OpenDir(const char16_t* name) { return DoOpenDirO(name); }
  std::unique_ptr<o_dir> OpenParentDir(const char16_t*& path) { return DoOpenParentDirO(path); }

protected:
  virtual std::unique_ptr<ro_file> DoCreateO(const char16_t* name, bool nolock, const AccessRights* rights) = 0;
  virtual std::unique_ptr<o_dir> DoOpenDirO(const char16_t* name) = 0;
  virtual std::unique_ptr<o_dir> DoOpenParentDirO(const char16_t*& path) = 0;

public:
  ~o_dir() override = default;
};

/// The special directories that an implementation opens must be si_dirs too.
class si_dir : public i_dir
{
public:
  std::unique_ptr<si_dir> OpenSpecialDir(SpecialDirId id) { return Narrow<si_dir>(DoOpenSpecialDir(id)); }

protected:
  std::unique_ptr<i_dir> DoOpenSpecialDir(SpecialDirId id) override;
};

/// The special directories that an implementation opens must be ri_dirs too.
class ri_dir : public si_dir
{
public:
  std::unique_ptr<ri_dir> OpenSpecialDir(SpecialDirId id) { return Narrow<ri_dir>(DoOpenSpecialDir(id)); }

protected:
  std::unique_ptr<i_dir> DoOpenSpecialDir(SpecialDirId id) override;
};

class ro_dir : public o_dir
{};

/// All directories that an implementation opens must be rio_dirs too.
class rio_dir : public ri_dir, public ro_dir
{
public:
  std::unique_ptr<rio_dir> OpenDir(const char16_t* name) { return Narrow<rio_dir>(DoOpenDir(name)); }
  std::unique_ptr<rio_dir> OpenDir(iterator* entry) { return Narrow<rio_dir>(DoOpenDir(entry)); }
  std::unique_ptr<rio_dir> OpenDir(const file_identifier* identifier) { return Narrow<rio_dir>(DoOpenDir(identifier)); }
  std::unique_ptr<rio_dir> OpenParentDir(const char16_t*& path) { return Narrow<rio_dir>(DoOpenParentDir(path)); }
  std::unique_ptr<rio_dir> Reopen() { return Narrow<rio_dir>(DoReopen()); }
  std::unique_ptr<rio_dir> OpenSpecialDir(SpecialDirId id) { return Narrow<rio_dir>(DoOpenSpecialDir(id)); }
  void IOCTL(ioctl_request* request) override { i_dir::IOCTL(request); }

  std::unique_ptr<ro_file> OpenO(const char16_t* name, bool nolock) override = 0;
  virtual std::unique_ptr<ro_file> OpenO(iterator* entry, bool nolock) = 0;
  virtual std::unique_ptr<ro_file> OpenO(const file_identifier* identifier, bool nolock) = 0;
  virtual std::unique_ptr<rio_file> OpenIO(const char16_t* name, bool nolock) = 0;
  virtual std::unique_ptr<rio_file> OpenIO(iterator* entry, bool nolock) = 0;
  virtual std::unique_ptr<rio_file> OpenIO(const file_identifier* identifier, bool nolock) = 0;
  virtual std::unique_ptr<rio_file> Create(const char16_t* name, bool nolock, const AccessRights* rights) = 0;

protected:
  std::unique_ptr<i_dir> DoOpenSpecialDir(SpecialDirId id) override;

private:
  std::unique_ptr<ro_file> DoCreateO(const char16_t* name, bool nolock, const AccessRights* rights) final;
  std::unique_ptr<o_dir> DoOpenDirO(const char16_t* name) final;
  std::unique_ptr<o_dir> DoOpenParentDirO(const char16_t*& path) final;
};

/// The way to the disk: the working directory as it was at the first call in the process, or the root if it could not
/// be told. Never null. Any thread may call it.
std::unique_ptr<rio_dir> OpenCurrentDir();

/// The name of a file system's type, in lower case, from the magic number that statfs gives in f_type: "ext2" for ext2
/// to ext4, "tmpfs", "btrfs". Empty for a type that is not known. The text is a constant. Any thread may call it.
const char* FileSystemNameFromMagic(uint32_t magic);

/// Opens the regular file at `path` for reading, or returns null: for a FIFO, which would wait for a writer for ever, a
/// device, which may answer without end, a directory, or more than 40 links. Links are followed one at a time, and
/// each entry is opened only as the regular file that was seen under its name, without waiting, whatever takes the
/// name meanwhile. Any thread may call it.
std::unique_ptr<ri_file> OpenRegularFile(const String& path, bool nolock);
