#include "file_accessor.h"

#include "unit.h"

#include <common/fork.h>
#include <common/owned.h>
#include <common/text.h>
#include <file/helpers.h>
#include <file/native_name.h>
#include <host/linux_support.h>

#include <climits>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace Common::Registry
{

constinit RecursiveLock KeyFileLock;
const ForkHandling KeyFileLockAtFork(KeyFileLock, LockRank::KeyFile);

namespace
{

constexpr char16_t TempSuffix[] = u".tmp";
constexpr char16_t DamagedSuffix[] = u".damaged";
constexpr uint32_t DefaultMode = 0644;
/// Past these, a damaged copy gets an unforeseen name: others who may make names beside the file could have taken
/// every numbered one.
constexpr uint32_t NumberedCopies = 99;
/// What UnforeseenName adds: a hyphen and 16 digits.
constexpr size_t UnforeseenEnding = 17;
/// The most bytes that one character takes in a native name, and so the most by which UnforeseenName may cut a stem
/// shorter than it must.
constexpr size_t LongestCharacter = 4;
constexpr uint64_t LockOffset = 0;
constexpr uint64_t LockLength = 1;

/// The name of a second name for a file, cut short where the whole would not fit in a directory. Such names are only
/// ever made by linking, which never follows or replaces another entry, so a cut name that is taken already costs only
/// a number.
String FittingName(std::u16string_view name, const String& ending)
{
  while (!name.empty() && FileNameToNative(String(name) + ending).size() > NAME_MAX)
  {
    name.remove_suffix(1);
    if (!name.empty() && (name.back() & 0xFC00) == 0xD800)
      name.remove_suffix(1);
  }
  return String(name) + ending;
}

bool IsOurs(const struct stat& entry)
{
  return entry.st_uid == 0 || entry.st_uid == geteuid();
}

/// Whether nobody but root and this process's user can have made, or can change, what lies there. Others may write a
/// sticky folder, such as /tmp, but cannot rename or remove what they do not own in it, and what the way passes
/// through is checked for its own owner.
bool IsTrusted(const struct stat& entry)
{
  const bool othersMayWrite = !S_ISLNK(entry.st_mode) && (entry.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
                              !(S_ISDIR(entry.st_mode) && (entry.st_mode & S_ISVTX));
  return IsOurs(entry) && !othersMayWrite;
}

/// Follows an absolute path as the kernel would, and says whether every folder on the way, from / down to the last
/// one, and every link are trusted. The file at the end is looked at through its descriptor.
bool IsTrustedWay(const std::string& path)
{
  constexpr int MaxLinks = 40;
  std::vector<std::string> rest; // The names still to go, the next one last.
  const auto prepend = [&rest](std::string_view names) {
    for (size_t end = names.size(); end != std::string_view::npos && end > 0;)
    {
      const size_t slash = names.rfind('/', end - 1);
      const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
      rest.emplace_back(names.substr(start, end - start));
      end = slash;
    }
  };
  struct stat entry = {};
  if (path.empty() || path.front() != '/' || lstat("/", &entry) != 0 || !IsTrusted(entry))
    return false;
  prepend(path);
  std::string at; // Resolved, without a trailing '/'.
  for (int links = 0; !rest.empty();)
  {
    const std::string name = std::move(rest.back());
    rest.pop_back();
    if (name.empty() || name == ".")
      continue;
    if (name == "..")
    {
      at.resize(at.rfind('/') == std::string::npos ? 0 : at.rfind('/'));
      continue;
    }
    const std::string next = std::string(at).append(1, '/').append(name);
    if (lstat(next.c_str(), &entry) != 0)
      return false;
    if (S_ISLNK(entry.st_mode))
    {
      std::string content(PATH_MAX, '\0');
      const ssize_t size = readlink(next.c_str(), content.data(), content.size());
      if (!IsTrusted(entry) || ++links > MaxLinks || size <= 0 || static_cast<size_t>(size) >= content.size())
        return false;
      content.resize(static_cast<size_t>(size));
      if (content.front() == '/')
        at.clear();
      prepend(content);
      continue;
    }
    if (!rest.empty() && (!S_ISDIR(entry.st_mode) || !IsTrusted(entry)))
      return false;
    at = next;
  }
  return true;
}

/// For what a file object cannot do. It goes through the host, as the file layer does.
BasicDescriptor<LinuxExClose> OpenDescriptor(const std::string& path, int flags)
{
  return BasicDescriptor<LinuxExClose>(LinuxExOpen(path.c_str(), flags | O_CLOEXEC, 0));
}

/// The host's signal handlers may break into the wait.
template <typename Request>
Error WaitForLock(file_object& file, Request request)
{
  Error error;
  do
  {
    request();
    error = file.TakeError();
  } while (error.IsCausedBy(EINTR));
  return error.Is(FILE_NOT_SUPPORTED) ? Error() : error;
}

class CommonFileAccessor final : public FileAccessor
{
public:
  CommonFileAccessor(std::unique_ptr<rio_dir> directory, String fileName)
    : Dir(std::move(directory)), FileName(std::move(fileName)), Path(FileNameToNative(Dir->GetPath() + FileName))
  {}

  Error OpenForRead(std::unique_ptr<ri_file>& file) override
  {
    return OpenLocked(
      file, [this] { return Dir->OpenI(FileName.c_str(), true); }, &ri_file::LockShared);
  }

  Error OpenForWrite(std::unique_ptr<rio_file>& file) override
  {
    while (true)
    {
      Error error = OpenExclusive(file);
      if (!error.Is(FILE_NOT_FOUND))
        return error;

      // Unlike Create, this cannot truncate what another first writer has just committed.
      Dir->CreateDeviceNode(FileName.c_str(), ENTRY_FILE, DefaultMode, 0, 0);
      MadeKeyFile = !Dir->Bad();
      if (Dir->Bad() && !Dir->GetError().Is(FILE_ALREADY_EXISTS))
        return Dir->TakeError();
    }
  }

  bool FoundRefusedLink() const override { return RefusedLink; }

  Error CreateTemp(std::unique_ptr<ro_file>& file) override
  {
    // Others may make names beside a linked target, so its temporary file must be none that they could foresee.
    const String stem = PlaceName + TempSuffix;
    RemoveLeftovers(stem);
    const NewFileRights rights{.Mode = Status.st_mode & ALLPERMS, .Uid = Status.st_uid, .Gid = Status.st_gid};
    std::unique_ptr<rio_file> temp;
    Error error = CreateFileBeside(Place(), stem, rights, temp, TempName);
    MadeTemp = temp != nullptr;
    file = std::move(temp);
    return error;
  }

  Error CommitTemp() override
  {
    rio_dir& place = Place();
    place.Rename(TempName.c_str(), PlaceName.c_str());
    if (place.Bad())
      return place.TakeError();
    MadeKeyFile = MadeTemp = false;
    return SyncDirectory(place);
  }

  Error KeepDamaged() override
  {
    rio_dir& place = Place();
    const auto link = [&](const String& name) {
      place.CreateHardLink(name.c_str(), PlaceName.c_str());
      return place.TakeError();
    };
    for (uint32_t number = 1; number <= NumberedCopies; ++number)
    {
      const String ending = number == 1 ? String() : WidenNarrowText('.' + std::to_string(number));
      if (Error error = link(FittingName(PlaceName, DamagedSuffix + ending)); !error.Is(FILE_ALREADY_EXISTS))
        return error;
    }
    String name;
    return MakeUnderUnforeseenName(PlaceName + DamagedSuffix, name, link);
  }

  void RollBack() override
  {
    if (std::exchange(MadeTemp, false))
      Place().Remove(TempName.c_str());
    // Another writer may have been first to lock the empty file, and have replaced it.
    if (std::exchange(MadeKeyFile, false) && Status.st_size == 0)
      Dir->Remove(FileName.c_str());
  }

  Error Remove() override
  {
    // Without the lock, a writer who has read the file already would bring all of it back. But an entry that cannot
    // be opened for writing may still be removed.
    std::unique_ptr<rio_file> file;
    if (OpenExclusive(file).Is(FILE_NOT_FOUND))
      return {};
    if (Error error = RemoveEntry(*Dir, FileName); error.Failed())
      return error;
    // The key is gone whatever this says.
    static_cast<void>(SyncDirectory(*Dir));
    return {};
  }

private:
  /// Returns with the lock on the file that the name leads to now, and with its Status and Place.
  template <typename File, typename Open, typename Lock>
  Error OpenLocked(std::unique_ptr<File>& result, Open open, Lock lock)
  {
    RefusedLink = false;
    while (true)
    {
      // This keeps the inode's number from going to a later replacement, which would then pass for the same file.
      const auto pin = OpenDescriptor(Reached(), O_PATH);
      if (!pin)
        return OpenFailure();
      struct stat pinned = {};
      if (fstat(pin.Get(), &pinned) != 0)
        return MakePosixFileError(FILE_OPEN_FAILED, Path.c_str(), nullptr, Unit.Here());
      // A stray pipe would never open, and a device might never end.
      if (!S_ISREG(pinned.st_mode))
        return MakePathError(FILE_OPEN_FAILED, Path.c_str(), Unit.Here());
      // Its owner could keep the lock for ever.
      if (Error error = RefuseForeignTarget(pinned); error.Failed())
        return error;

      std::unique_ptr<File> file = open();
      if (!file)
        return Dir->TakeError();
      struct stat opened = {};
      if (Error error = GetFileStatus(*file, opened); error.Failed())
        return error;
      if (!IsSame(opened, pinned))
        continue;
      if (Error error = WaitForLock(*file, [&] { ((*file).*lock)(LockOffset, LockLength, true); }); error.Failed())
        return error;

      // What is decided from here on is decided by the file that is locked, and not by what a name leads to.
      struct stat named = {};
      if (Error error = GetFileStatus(*file, Status); error.Failed())
        return error;
      const std::string reached = Reached();
      if (lstat(reached.c_str(), &named) != 0)
        return MakePosixFileError(FILE_OPEN_FAILED, Path.c_str(), nullptr, Unit.Here());
      const bool isLink = S_ISLNK(named.st_mode);
      if (isLink && stat(reached.c_str(), &named) != 0)
        return MakePosixFileError(FILE_OPEN_FAILED, Path.c_str(), nullptr, Unit.Here());
      if (!IsSame(named, Status))
        continue;
      bool found = false;
      if (Error error = FindPlace(Status, isLink, found); error.Failed())
        return error;
      if (found)
      {
        result = std::move(file);
        return {};
      }
    }
  }

  static bool IsSame(const struct stat& one, const struct stat& other)
  {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
  }

  /// What the open of the name has just failed with.
  Error OpenFailure()
  {
    const int reason = errno;
    struct stat entry = {};
    const std::string reached = Reached();
    if (lstat(reached.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode))
    {
      errno = reason;
      return MakePosixFileError(FILE_OPEN_FAILED, Path.c_str(), nullptr, Unit.Here());
    }
    RefusedLink = true;
    std::string target(PATH_MAX, '\0');
    const ssize_t size = readlink(reached.c_str(), target.data(), target.size());
    target.resize(size > 0 ? static_cast<size_t>(size) : 0);
    return MakePathPairError(FILE_OPEN_FAILED, Path.c_str(), target.c_str(), Unit.Here()).AddPosixError(reason);
  }

  /// Finds where the locked file is replaced: beside its name, which has just been seen to lead to it, or beside its
  /// target where the name is a link. `found` stays false when the link has meanwhile come to lead to another file.
  Error FindPlace(const struct stat& locked, bool isLink, bool& found)
  {
    if (!isLink)
    {
      found = true;
      PlaceDir.reset();
      PlaceName = FileName;
      return {};
    }

    const std::string reached = Reached();
    const std::unique_ptr<char, decltype(&free)> resolved(realpath(reached.c_str(), nullptr), &free);
    if (!resolved)
      return MakePosixFileError(FILE_OPEN_FAILED, Path.c_str(), nullptr, Unit.Here());
    struct stat target = {};
    found = stat(resolved.get(), &target) == 0 && IsSame(target, locked);
    const std::string path = resolved.get();
    const size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, std::max<size_t>(slash, 1));
    String name = FileNameFromNative(path.substr(slash + 1));
    // The commit goes by names, which someone else could lead to another file, and the new file gets its owner.
    if (!IsTrustedWay(reached) || !IsOurs(locked))
      return RefuseLink(path, EPERM);
    // A target takes only the names that a key file may have.
    if (!IsUsableFileName(name))
      return RefuseLink(path, ENAMETOOLONG);
    PlaceDir = Dir->OpenDir(FileNameFromNative(folder).c_str());
    if (!PlaceDir)
      return Dir->TakeError();
    PlaceName = std::move(name);
    return {};
  }

  /// Refuses a file of another user at the end of the name where the name is a link, as FindPlace would.
  Error RefuseForeignTarget(const struct stat& target)
  {
    struct stat entry = {};
    const std::string reached = Reached();
    if (IsOurs(target) || lstat(reached.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode))
      return {};
    const std::unique_ptr<char, decltype(&free)> resolved(realpath(reached.c_str(), nullptr), &free);
    return RefuseLink(resolved ? resolved.get() : Path, EPERM);
  }

  Error RefuseLink(const std::string& target, int reason)
  {
    RefusedLink = true;
    return MakePathPairError(FILE_OPEN_FAILED, Path.c_str(), target.c_str(), Unit.Here()).AddPosixError(reason);
  }

  /// The key file by a way that leads through the folder that Dir stands for, as Dir's own operations go, so that
  /// what is looked at by path is what they work on, whatever has been swapped in the path above. Path is for errors.
  std::string Reached() const { return ReachedPath(*Dir, FileName); }

  /// The directory in which the file is replaced, and PlaceName is its name there.
  rio_dir& Place() const { return PlaceDir ? *PlaceDir : *Dir; }

  Error OpenExclusive(std::unique_ptr<rio_file>& file)
  {
    return OpenLocked(
      file, [this] { return Dir->OpenIO(FileName.c_str(), true); }, &rio_file::LockExclusive);
  }

  /// What writers of this file who were killed left behind. Nobody else writes it while we hold the lock. A stem that
  /// the longer one of another file could be cut to is left alone. So is a folder where others may make names, as
  /// beside a target in /tmp: any name there may be theirs, and there may be more of them than a write-back should go
  /// through.
  void RemoveLeftovers(const String& stem)
  {
    if (FileNameToNative(stem).size() + UnforeseenEnding + LongestCharacter - 1 >= NAME_MAX)
      return;
    rio_dir& place = Place();
    struct stat folder = {};
    if (stat(ReachedPath(place, u"").c_str(), &folder) != 0 || !IsOurs(folder) ||
        (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0)
      return;
    std::vector<String> leftovers;
    for (const auto entry = place.GetIterator(); entry && !entry->Bad(); entry->Next())
    {
      if (IsUnforeseenName(entry->GetName(), stem))
        leftovers.emplace_back(entry->GetName());
    }
    for (const String& name : leftovers)
      place.Remove(name.c_str());
    place.ClearError();
  }

  static Error RemoveEntry(rio_dir& directory, const String& name)
  {
    directory.Remove(name.c_str());
    return directory.GetError().Is(FILE_NOT_FOUND) ? Error() : directory.TakeError();
  }

  const std::unique_ptr<rio_dir> Dir;
  const String FileName;
  const std::string Path;
  struct stat Status = {};
  std::unique_ptr<rio_dir> PlaceDir; ///< Null where it is Dir.
  String PlaceName = FileName;
  String TempName;          ///< Made by CreateTemp.
  bool RefusedLink = false; ///< Whether the latest open refused to follow the name.
  bool MadeKeyFile = false;
  bool MadeTemp = false;
};

} // namespace

std::unique_ptr<FileAccessor> CreateCommonFileAccessor(std::unique_ptr<rio_dir> directory, String fileName)
{
  return std::make_unique<CommonFileAccessor>(std::move(directory), std::move(fileName));
}

bool IsUsableFileName(const String& fileName)
{
  const std::string longest = FileNameToNative(fileName + TempSuffix);
  return !longest.empty() && longest.size() <= NAME_MAX && longest.find('/') == std::string::npos;
}

} // namespace Common::Registry
