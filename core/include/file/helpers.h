// Common tasks on files and directories. These return their error, and leave none in the object.
#pragma once

#include <file/dir.h>

#include <functional>
#include <string>
#include <string_view>

struct stat;

/// Creates the directory together with its missing parents. An entry that is already there is no failure.
Common::Error CreateDirTree(rio_dir& directory, const AccessRights* rights);

/// Brings the entries of a directory on disk to the device, so that a rename in it survives a loss of power.
Common::Error SyncDirectory(i_dir& directory);

/// A path that leads to the entry `name` through the folder that the directory stands for, and not through the names
/// above it, for the calls that take a path; the empty name is the folder itself. Where there is no such way, as for a
/// name with "/" or "..", or a folder that cannot be opened, it is the entry's path by name.
std::string ReachedPath(i_dir& directory, std::u16string_view name);

/// The inode flags of an entry, which is opened for reading without a lock.
Common::Error GetUnixFlags(i_dir& directory, const char16_t* name, uint32_t& flags);

/// Item values; see <file/requests.h>. On disk these give FILE_NOT_SUPPORTED.
Common::Error SetItemValueByName(o_dir& directory, const char16_t* name, uint32_t value);
Common::Error SetItemValueOnFile(file_object& file, uint32_t value);
Common::Error GetItemValueByName(o_dir& directory, const char16_t* name, uint32_t& value);

// A file that is made beside others, as a temporary file or a draft, gets a name that nobody can foresee, so that
// nobody who may make names in the directory can have put anything there first. All such names are made here.

/// `stem`, a hyphen and 16 random hexadecimal digits, with the end of `stem` cut off where the whole would be longer
/// than the name of an entry may be.
String UnforeseenName(std::u16string_view stem);

/// Whether `name` is one that UnforeseenName(stem) could give without cutting `stem` short.
bool IsUnforeseenName(std::u16string_view name, std::u16string_view stem);

/// Makes an entry with `make`, which returns its error, under UnforeseenName(stem), and under another such name while
/// the name is taken (FILE_ALREADY_EXISTS), a few times. `name` is the last name tried.
Common::Error MakeUnderUnforeseenName(std::u16string_view stem, String& name,
                                      const std::function<Common::Error(const String&)>& make);

/// The owner and mode of a file that CreateFileBeside makes. ~0 leaves the owner or group that the system gives, and
/// as the mode, gives the file the mode that Create gives one: 0644 less the umask, or as the folder's default access
/// list says.
struct NewFileRights
{
  static constexpr uint32_t AsCreated = ~uint32_t{0};

  uint32_t Mode = 0600;
  uint32_t Uid = ~uint32_t{0};
  uint32_t Gid = ~uint32_t{0};
};

/// A new, empty file in `directory`, readable and writable and without a lock, under an unforeseen name, which goes
/// to `name`. It is made with O_EXCL and O_NOFOLLOW, so it is never an entry that was there, nor one that a link
/// leads to. Then its owner and group are set where the system allows, and its mode, through its descriptor: nothing
/// that takes its name meanwhile gets them. A failure to set the mode removes the file again.
Common::Error CreateFileBeside(i_dir& directory, std::u16string_view stem, const NewFileRights& rights,
                               std::unique_ptr<rio_file>& file, String& name);

/// What fstat tells of the file that the object has open. FILE_NOT_SUPPORTED where it has no descriptor.
Common::Error GetFileStatus(file_object& file, struct stat& status);
