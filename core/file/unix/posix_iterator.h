// The two iterators of a directory on disk, and their base, which answers values from the stat of the current entry.
#pragma once

#include "posix_dir.h"

#include <sys/stat.h>

class posix_dir::stat_iterator : public i_dir::iterator
{
public:
  std::unique_ptr<file_identifier> GetIdentifier() override;
  const char16_t* GetName() override;
  uint64_t GetSize() override;
  uint64_t GetAllocatedSize() override;
  uint32_t GetType() override;
  int64_t GetModificationTime() override;
  int64_t GetChangeTime() override;
  int64_t GetAccessTime() override;
  uint32_t GetUnixMode() override;
  bool IsHidden() override;
  uint32_t GetUid() override;
  uint32_t GetGid() override;
  uint32_t GetLinkCount() override;
  uint32_t GetMajor() override;
  uint32_t GetMinor() override;
  uint64_t GetInode() override;
  const char16_t* GetLinkTarget() override;

  /// Null when the iterator is past its last entry.
  virtual const char* GetNativeName() = 0;
  /// What the last stat of the current entry found. Null when there has been none, or it failed.
  const struct stat* GetSeenStat() const { return !Bad() && HasStat() ? &Stat : nullptr; }

protected:
  /// Makes the stat of the current entry ready, or stores a failure. Returns whether it is ready.
  virtual bool StatFile() = 0;
  virtual void AcquireAllocatedSize();

  /// Stats `name` in the open `directory`, or in AT_FDCWD; `name` must last until the iterator moves. An error names
  /// `shown`, or else the entry with `prefix` before it.
  bool DoStat(int directory, std::string_view prefix, const char* name, const char* shown = nullptr);
  bool HasStat() const { return Current.StatValid; }
  void ForgetEntry();

  /// Nothing when `mode` has no bits of a known kind.
  static std::optional<EntryType> TypeOfMode(mode_t mode);

private:
  /// What has been found out about the current entry.
  struct Findings
  {
    bool StatValid = false;
    int Directory = -1; ///< With NameInDirectory, how the stat reached the entry.
    const char* NameInDirectory = nullptr;
    bool LinkRead = false;
    std::optional<uint64_t> AllocatedSize;
  };

  Findings Current;
  struct stat Stat = {};
  String Name; ///< Empty until it is asked for.
  String LinkTarget;
};

/// Walks a directory. Each value is fresh: it comes from a stat of its own.
class posix_dir::iterator final : public stat_iterator
{
public:
  iterator(const std::string& path, DirStream stream);

  bool Next() override;
  uint32_t GetType() override;
  const char* GetNativeName() override { return Entry ? Entry->d_name : nullptr; }

private:
  bool StatFile() override;
  void AcquireAllocatedSize() override;

  const std::string DirectoryPath; ///< With its separator.
  const DirStream Stream;
  const dirent* Entry = nullptr; ///< Null at the end.
};

/// Stands on one entry, with the values that it had at construction: the target of a link is read then too, while the
/// folder that it is looked up in is open.
class posix_dir::self_iterator final : public stat_iterator
{
public:
  explicit self_iterator(const std::string& path);
  explicit self_iterator(const EntryPlace& place);

  bool Next() override;
  const char* GetNativeName() override;

private:
  bool StatFile() override;

  const std::string NameInFolder;
  const std::string Path;
};
