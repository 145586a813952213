// A directory on disk. It stands for the folder that it opened when it was made, whatever is renamed, removed or
// linked in its path afterwards: each entry name is looked up in that folder through its descriptor, so that nobody
// who may change a folder above can make an operation land elsewhere. The path serves for GetPath, for comparisons and
// for the texts of errors, and for the names that reach elsewhere by the rules of paths: one with a separator or "..".
//
// A folder that does not exist yet when the object is made, as one that a parent is about to create, is opened at the
// first operation that needs it, and from then on stays that folder. Where the object comes from a parent's entry, it
// is looked for, and made, in the parent's folder until then, never by its path. A folder that is gone leaves
// operations failing.
#pragma once

#include <common/owned.h>
#include <file/dir.h>
#include <file/requests.h>

#include <optional>
#include <string>

#include <dirent.h>
#include <fcntl.h>

struct NotificationEntry;

using DirStream = Common::Owned<DIR, closedir>;

class posix_dir : public rio_dir
{
public:
  class stat_iterator;
  class iterator;
  class self_iterator;

  /// `path` is absolute, and links in it are followed, the last component's too. `notification` is the registration
  /// of a directory that this one stands for in a callback.
  explicit posix_dir(std::string path, std::shared_ptr<NotificationEntry> notification = nullptr);
  /// Stands for the folder that `folder` has open, with O_PATH or not; `path` is its name. Without a descriptor, the
  /// folder at `path` is opened at the first need, without following a link in its last component.
  posix_dir(std::string path, Common::Descriptor folder, std::shared_ptr<NotificationEntry> notification = nullptr);
  ~posix_dir() override;

  /// Where an entry is, for the *at calls: a name in the folder's descriptor, or a path of its own.
  struct EntryPlace
  {
    int Folder = AT_FDCWD; ///< The folder's descriptor, or AT_FDCWD where Name is a whole path.
    std::string Name;
    std::string Path;    ///< The entry's path, named in errors.
    int Unreachable = 0; ///< Where the folder cannot be opened, the errno of that.

    /// Runs a call that takes a folder and a name on the entry. Returns -1 with errno as the folder's open left it
    /// where that failed.
    template <typename Call>
    int operator()(Call call) const
    {
      if (Unreachable != 0)
      {
        errno = Unreachable;
        return -1;
      }
      return call(Folder, Name.c_str());
    }
  };

  /// How an operation takes the folder's own name ("" or "."): as the folder, or as the name that the folder has in
  /// its parent, which is a matter of the path.
  enum class Self
  {
    Folder,
    Name,
  };

  /// The folder's descriptor, opened now where it was not yet; -1 with errno where it cannot be.
  int Reach();
  /// The place of an entry. These store their outcome, and give nothing exactly when that is a failure.
  std::optional<EntryPlace> Locate(const char16_t* name, Common::CodedMessage failure, Common::ErrorLocation location,
                                   Self self = Self::Folder);
  std::optional<EntryPlace> Locate(i_dir::iterator* entry);
  std::optional<EntryPlace> Locate(const file_identifier* identifier);
  std::optional<EntryPlace> LocateNative(const char* name, Self self = Self::Folder);

  std::unique_ptr<ri_file> OpenI(const char16_t* name, bool nolock) override;
  std::unique_ptr<ri_file> OpenI(i_dir::iterator* entry, bool nolock) override;
  std::unique_ptr<ri_file> OpenI(const file_identifier* identifier, bool nolock) override;
  std::unique_ptr<i_dir::iterator> GetIterator() override;
  std::unique_ptr<i_dir::iterator> GetIterator(const char16_t* name) override;
  std::unique_ptr<i_dir::iterator> GetIterator(const file_identifier* identifier) override;
  std::unique_ptr<i_dir::iterator> GetSelfIterator() override;
  const char16_t* GetPath() override;
  DirRelation Compare(i_dir* other) override;
  int CompareIdentifiers(const file_identifier* a, const file_identifier* b) override;
  uint32_t GetFeatureMask() override { return 131; }
  void GetDriveSize(uint64_t& total, uint64_t& free, uint64_t& available) override;
  bool IsSeparator(char16_t unit) override { return unit == u'/'; }
  char16_t Separator() override { return u'/'; }
  uint32_t GetNameFlag() override { return 1; }
  void IOCTL(ioctl_request* request) override;
  void EnableNotification(NotificationCallback* callback) final;
  void RearmNotification() override;

  std::unique_ptr<ro_file> OpenO(const char16_t* name, bool nolock) override;
  std::unique_ptr<ro_file> OpenO(i_dir::iterator* entry, bool nolock) override;
  std::unique_ptr<ro_file> OpenO(const file_identifier* identifier, bool nolock) override;
  std::unique_ptr<rio_file> OpenIO(const char16_t* name, bool nolock) override;
  std::unique_ptr<rio_file> OpenIO(i_dir::iterator* entry, bool nolock) override;
  std::unique_ptr<rio_file> OpenIO(const file_identifier* identifier, bool nolock) override;
  std::unique_ptr<rio_file> Create(const char16_t* name, bool nolock, const AccessRights* rights) override;

  void Remove(const char16_t* name) override;
  void Rename(const char16_t* name, const char16_t* newName) override;
  void CreateDir(const char16_t* name, const AccessRights* rights) override;
  void RemoveDir(const char16_t* name) override;
  void SetAccessRights(const char16_t* name, const AccessRights* rights) override;
  void SetUnixOwner(const char16_t* name, uint32_t uid, uint32_t gid) override;
  void SetUnixPermissions(const char16_t* name, uint32_t mode) override;
  void CreateDeviceNode(const char16_t* name, uint32_t type, uint32_t mode, uint32_t major, uint32_t minor) override;
  void CreateHardLink(const char16_t* name, const char16_t* existingName) override;
  void CreateSymLink(const char16_t* name, const char16_t* target) override;

private:
  friend class PosixRestoreTarget;

  std::unique_ptr<i_dir> DoOpenDir(const char16_t* name) override;
  std::unique_ptr<i_dir> DoOpenDir(i_dir::iterator* entry) override;
  std::unique_ptr<i_dir> DoOpenDir(const file_identifier* identifier) override;
  std::unique_ptr<i_dir> DoOpenParentDir(const char16_t*& path) override;
  std::unique_ptr<i_dir> DoReopen() override;
  std::unique_ptr<i_dir> DoOpenSpecialDir(SpecialDirId id) override;

  virtual std::unique_ptr<rio_file> Open(const std::string& path, int flags, bool nolock, uint32_t mode);
  /// Both are null without memory.
  virtual std::unique_ptr<i_dir::iterator> NewIterator(const std::string& path, DirStream stream);
  virtual std::unique_ptr<i_dir::iterator> NewSelfIterator(const std::string& path);

  /// A directory on the entry: the folder there, opened now without following a link, where it exists.
  static std::unique_ptr<i_dir> DirectoryAt(const std::optional<EntryPlace>& place);

  /// posix_dir::Open at a place.
  std::unique_ptr<rio_file> OpenAt(const EntryPlace& place, int flags, bool nolock, uint32_t mode);
  /// Takes a result of Locate, and passes its failure on.
  std::unique_ptr<rio_file> OpenChild(const std::optional<EntryPlace>& place, int flags, bool nolock);
  /// Opens the entry of an iterator. Where the iterator saw a file or a directory, only that one is opened.
  std::unique_ptr<rio_file> OpenSeen(i_dir::iterator* entry, int flags, bool nolock);
  /// `flags` are added to O_RDWR and O_CREAT.
  std::unique_ptr<rio_file> CreateAt(const EntryPlace& place, int flags, bool nolock, uint32_t mode);
  /// A self iterator, or null when there is nothing at the place.
  std::unique_ptr<i_dir::iterator> StandOn(const EntryPlace& place, Common::ErrorLocation location);

  /// Stores the outcome of a system call, from what it returned.
  void Finish(int result, Common::CodedMessage failure, const char* path1, const char* path2,
              Common::ErrorLocation location);
  void FinishLink(int result, Common::CodedMessage unsupported, const std::string& path, const std::string& target,
                  Common::ErrorLocation location);
  /// The entry itself, when it exists and is no symbolic link; otherwise none, and a failure is stored. What the
  /// descriptor reaches stays that entry, whatever is put under its name later.
  Common::Descriptor OpenNoSymLink(const EntryPlace& place, Common::ErrorLocation location);

  void Answer(const SetEntryTimesRequest& request);
  void Answer(FileSystemTypeRequest& request);
  void Answer(SystemPathRequest& request);

  const std::string Path;
  /// Empty until the folder could be opened. Opened with O_PATH, and made one that reads the folder at its first flush.
  Common::Descriptor Folder;
  const bool FollowLast; ///< Whether the folder is opened through a link at its path.
  /// Until the folder is opened, where it could not be opened, as one that did not exist yet, when this was made from
  /// a parent's entry: the parent's folder, and the folder's name there.
  Common::Descriptor Parent;
  std::string NameInParent;
  int Unopenable = 0; ///< Where not even the parent's folder could be kept: the errno of that, for every operation.
  String PathText;    ///< Empty until the first GetPath.
  std::shared_ptr<NotificationEntry> Notification; ///< Guarded by the lock of the notification thread.
};

/// A directory's path, ready for a name to be appended.
inline std::string WithSeparator(const std::string& path)
{
  return path.size() > 1 ? path + '/' : path;
}

/// Nothing for a name that is null or has no native form. That must not pass for the empty name, which is the
/// directory.
std::optional<std::string> ConvertName(const char16_t* name);

/// The native name in an identifier. Null when there is none, as in a null or foreign identifier.
const char* NativeNameOf(const file_identifier* identifier);
