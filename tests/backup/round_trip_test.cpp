/*
 * Builds a tree of awkward entries, copies it by backing up each entry into memory and restoring
 * it from there, and compares textual descriptions of both trees. CopyTree does the copying
 * through the directory interface, while Describe reads the result straight from the file system.
 * The copy is then copied once more, which shows that restored entries can themselves be backed
 * up. Setup steps that need privileges may fail, and the comparison then covers what was really
 * created.
 */
#include "fixture.h"

#include <sys/sysmacros.h>

namespace
{

using namespace Testing;
namespace fs = std::filesystem;

class RoundTrip : public ItemTest
{};

/// All that a restore promises to bring back.
std::map<std::string, std::string> Describe(const std::string& root)
{
  std::map<std::string, std::string> tree;
  // Links to directories are not followed, so such a link is described as a link and its target is
  // not visited twice.
  for (const fs::path& path : fs::recursive_directory_iterator(root))
  {
    const struct stat status = Lstat(path);
    std::ostringstream text;
    text << "mode " << status.st_mode << " owner " << status.st_uid << ':' << status.st_gid << " device "
         << status.st_rdev;
    // Directories and links are described without a time. For the rest it is cut to milliseconds,
    // so 123,000,000 ns reads as .123.
    if (S_ISLNK(status.st_mode))
      text << " target " << fs::read_symlink(path);
    else if (!S_ISDIR(status.st_mode))
      text << " time " << status.st_mtim.tv_sec << '.' << status.st_mtim.tv_nsec / 1'000'000;
    // The hash keeps a mismatch readable. Attributes are compared for regular files alone, not for
    // directories.
    if (S_ISREG(status.st_mode))
      text << " content " << std::hash<std::string>()(ReadFile(path)) << testing::PrintToString(XattrsOf(path));
    // Paths relative to the root make trees in different places comparable.
    tree[path.lexically_relative(root)] = text.str();
  }
  return tree;
}

// Backs up and restores one entry at a time, and descends into a directory after restoring it, so
// that the target directory exists before its entries arrive.
void CopyTree(rio_dir& from, rio_dir& to)
{
  for (const auto entry = from.GetIterator(); !entry->Bad(); entry->Next())
  {
    Requester requester;
    const auto item = entry->GetIdentifier();
    // The request borrows the identifier, so item has to live until the call returns.
    BackupRequest backup{{}, &requester, nullptr, 0, item.get()};
    from.IOCTL(&backup);
    EXPECT_THAT(from.TakeError(), Succeeds());

    Requester::Reader reader(requester);
    RestoreRequest restore{{}, &reader, &requester, 0, entry->GetName()};
    to.IOCTL(&restore);
    EXPECT_THAT(to.TakeError(), Succeeds());
    if (entry->GetType() == ENTRY_DIRECTORY)
      CopyTree(*from.OpenDir(entry.get()), *to.OpenDir(entry->GetName()));
  }
}

TEST_F(RoundTrip, BringsBackATreeWithEveryKindOfEntry)
{
  std::string large(100'000, 0);
  // The pattern repeats every 251 bytes, which does not divide 16384, so pieces of that size
  // written in the wrong order would change the content.
  std::generate(large.begin(), large.end(), [n = 0]() mutable { return ++n % 251; });
  WriteFile(Temp / "sub dir/large", large);
  WriteFile(Temp / "sub dir/deeper/one block", large.substr(0, 16384));
  // Covers a newline with shell characters, valid UTF-8, bytes that are not UTF-8, and U+F8FF from
  // the private use area.
  for (const char* name : {"-\n\\*", "caf\xC3\xA9", "not\xFF\xFEtext", "\xEF\xA3\xBF", ".hidden"})
    WriteFile(Temp / name, name);
  // 255 bytes is the longest name Linux allows, and 4095 the longest link target, as its limit of
  // 4096 includes the NUL.
  WriteFile(Temp / std::string(255, 'n'), "");
  fs::create_symlink("../no\xFF/where", Temp / "dangling");
  fs::create_symlink(std::string(4095, 't'), Temp / "longest link");
  fs::create_symlink("sub dir", Temp / "link");
  ASSERT_EQ(mkfifo((Temp / "fifo").c_str(), 0), 0);
  ASSERT_EQ(mknod((Temp / "socket").c_str(), S_IFSOCK | 0644, 0), 0);

  // An ordinary user is refused the devices, the owners and the trusted attribute, and does without.
  mknod((Temp / "character").c_str(), S_IFCHR | 0644, makedev(1, 3));
  // The minor number 70000 does not fit in 16 bits.
  mknod((Temp / "block").c_str(), S_IFBLK | 0600, makedev(259, 70000));
  uint32_t id = 1000;
  for (const fs::path& path : fs::recursive_directory_iterator(Temp.Path()))
  {
    // Steps of two give each entry its own pair, 1002:1003, then 1004:1005, so swapped owners or
    // groups show up.
    id += 2;
    std::ignore = lchown(path.c_str(), id, id + 1);
    SetXattr(path, "user.name", path.filename().string());
    SetTime(path, {1'600'000'000 + id, 123'000'000});
  }
  SetXattr(Temp / ".hidden", "user.empty", "");
  SetXattr(Temp / ".hidden", "trusted.binary", large.substr(0, 1000));
  // A time before 1970: -86,399,750 ms has to split back into second -86400 and 250 ms.
  SetTime(Temp / ".hidden", {-86400, 250'000'000});
  // The modes are set after lchown because Linux clears the set-user-ID and set-group-ID bits of
  // an executable file when its owner changes.
  chmod((Temp / "sub dir").c_str(), 03770);
  chmod((Temp / "sub dir/large").c_str(), 06511);
  chmod((Temp / "fifo").c_str(), 0666);

  // Every file of the copy is restored over a stale one of another owner, mode and attributes, which it replaces.
  const TempDir copy;
  for (const fs::path& path : fs::recursive_directory_iterator(Temp.Path()))
  {
    const std::string stale = copy / path.lexically_relative(Temp.Path()).string();
    if (fs::is_directory(fs::symlink_status(path)))
      fs::create_directories(stale);
    else if (fs::is_regular_file(fs::symlink_status(path)))
    {
      WriteFile(stale, "stale");
      chmod(stale.c_str(), 0606);
      std::ignore = chown(stale.c_str(), 999, 999);
      SetXattr(stale, "user.stale", "yes");
    }
  }
  CopyTree(*Directory, *DirAt(copy.Path()));
  EXPECT_THAT(Describe(copy.Path()), testing::ContainerEq(Describe(Temp.Path())));

  // What a restore made backs up and restores as it was.
  const TempDir again;
  CopyTree(*DirAt(copy.Path()), *DirAt(again.Path()));
  EXPECT_THAT(Describe(again.Path()), testing::ContainerEq(Describe(Temp.Path())));
}

} // namespace
