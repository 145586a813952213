// What a backup adds for an entry on disk: extended attributes, inode flags and the item value.
#include "posix_backup.h"
#include "posix_dir.h"
#include "posix_file.h"

#include "../item_backup.h"

#include <common/bytes.h>
#include <file/helpers.h>
#include <file/native_name.h>

#include <linux/limits.h>
#include <sys/xattr.h>
#include <unistd.h>

using Common::Error;

namespace
{

/// Where the attributes are read: the entry's open descriptor where it has one, so that they come from the inode whose
/// data was read, else the entry by name, never through a link.
struct XattrSource
{
  std::string Path; ///< Named in errors.
  int Descriptor = -1;
  std::string Reached; ///< Where the entry is reached by name: in the directory's folder through /proc where it can be.

  ssize_t List(char* names, size_t room) const
  {
    return Descriptor >= 0 ? flistxattr(Descriptor, names, room) : llistxattr(Reached.c_str(), names, room);
  }
  ssize_t Get(const char* name, void* value, size_t room) const
  {
    return Descriptor >= 0 ? fgetxattr(Descriptor, name, value, room) : lgetxattr(Reached.c_str(), name, value, room);
  }
};

/// Gives the names, each with its NUL.
Error ListXattrs(const XattrSource& source, Common::Bytes& names)
{
  ssize_t length = source.List(nullptr, 0);
  if (length > 0)
  {
    // The list may have changed already, but never outgrows this.
    names.resize(XATTR_LIST_MAX);
    length = source.List(reinterpret_cast<char*>(names.data()), names.size());
  }
  if (length < 0 && errno != EOPNOTSUPP)
    return MakePosixFileError(FILE_READ_FAILED, source.Path.c_str(), nullptr, PosixBackupUnit.Here());
  names.resize(std::max<ssize_t>(length, 0));
  return {};
}

/// With no room, this only tells the length.
Error GetXattr(const XattrSource& source, const char* name, void* buffer, uint64_t room, uint64_t& length)
{
  const ssize_t result = source.Get(name, buffer, room);
  if (result < 0)
    return MakePosixFileError(FILE_READ_FAILED, source.Path.c_str(), name, PosixBackupUnit.Here());
  length = result;
  return {};
}

/// `name` is followed by its NUL.
Error BackupXattr(ChunkSink& sink, const XattrSource& source, std::string_view name)
{
  const uint16_t nameSize = name.size() + 1;
  const size_t valueOffset = XattrHeadSize + nameSize;
  std::unique_ptr<raw_data> record;
  uint64_t length = 0;
  const auto readValue = [&](uint64_t room) {
    record = sink.Allocate(valueOffset + room);
    return GetXattr(source, name.data(), record->Payload() + valueOffset, room, length);
  };

  Error error = GetXattr(source, name.data(), nullptr, 0, length);
  const uint64_t expected = length;
  if (!error.Failed())
    error = readValue(expected);
  // A value that has grown meanwhile is read again, with room for any.
  if (error.IsCausedBy(ERANGE) || length > expected)
    error = readValue(XATTR_SIZE_MAX);
  // One that was removed is no longer part of the entry.
  if (error.Failed())
    return error.IsCausedBy(ENODATA) ? Error() : error;

  std::copy_n(Common::Pack(nameSize, length).data(), XattrHeadSize, record->Payload());
  std::copy_n(name.data(), nameSize, record->Payload() + XattrHeadSize);
  record->size = valueOffset + length;
  return WriteBuffer(sink, std::move(record));
}

Error BackupXattrs(ChunkSink& sink, const XattrSource& source)
{
  Common::Bytes list;
  Error error = ListXattrs(source, list);
  for (Common::ByteReader names(list); !error.Failed() && names.Remaining() != 0;)
  {
    if (const std::string_view name = names.ReadText(); !names.Failed())
      error = BackupXattr(sink, source, name);
  }
  return error;
}

/// Not every file system has these two, so a failure to get one counts as 0.
uint32_t InodeFlagsOf(posix_dir& directory, const BackupRequest& request, BackupItem& item)
{
  GetUnixFlagsRequest flags;
  if (!request.Item)
    return GetUnixFlags(directory, u"", flags.Flags).Failed() ? 0 : flags.Flags;
  // Through the iterator, so that only the entry that was backed up is asked.
  const std::unique_ptr<ri_file> own = item.Data ? nullptr : directory.OpenI(item.Entry.get(), true);
  ri_file* const file = item.Data ? item.Data.get() : own.get();
  if (!file)
  {
    directory.ClearError();
    return 0;
  }
  file->IOCTL(&flags);
  return file->Bad() ? 0 : flags.Flags;
}

uint32_t ItemValueOf(posix_dir& directory, const char16_t* name)
{
  uint32_t value = 0;
  return GetItemValueByName(directory, name, value).Failed() ? 0 : value;
}

Error WriteUnlessZero(ChunkWriter& writer, ChunkKind kind, uint32_t value)
{
  return value == 0 ? Error() : WriteChunk(writer, kind, Common::Pack(value));
}

} // namespace

Error PosixBackupFile(posix_dir& directory, const BackupRequest& request)
{
  BackupItem item;
  if (Error error = CommonBackupFile(directory, request, item); error.Failed())
    return error;

  // To the directory, the empty name is the directory itself.
  const char16_t* name = request.Item ? item.Entry->GetName() : u"";
  const auto* opened = dynamic_cast<const posix_base_file*>(item.Data.get());
  const std::string path = FileNameToNative(String(directory.GetPath()) + name);
  const XattrSource source{path, opened ? opened->GetDescriptor() : -1, opened ? path : ReachedPath(directory, name)};
  ChunkWriter& writer = *request.Writer;
  Error error =
    WriteChunk(writer, CHUNK_EXTENDED_ATTRIBUTES, [&](ChunkSink& sink) { return BackupXattrs(sink, source); });

  const uint32_t type = item.Entry->GetType();
  if (error.Failed() || (type != ENTRY_FILE && type != ENTRY_DIRECTORY))
    return error;
  error = WriteUnlessZero(writer, CHUNK_INODE_FLAGS, InodeFlagsOf(directory, request, item));
  return error.Failed() ? error : WriteUnlessZero(writer, CHUNK_ITEM_VALUE, ItemValueOf(directory, name));
}
