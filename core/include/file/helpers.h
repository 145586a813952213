// Common tasks on files and directories. These return their error, and leave none in the object.
#pragma once

#include <file/dir.h>

/// Creates the directory together with its missing parents. An entry that is already there is no failure.
Common::Error CreateDirTree(rio_dir& directory, const AccessRights* rights);

/// Brings the entries of a directory on disk to the device, so that a rename in it survives a loss of power.
Common::Error SyncDirectory(i_dir& directory);

/// The inode flags of an entry, which is opened for reading without a lock.
Common::Error GetUnixFlags(i_dir& directory, const char16_t* name, uint32_t& flags);

/// Item values; see <file/requests.h>. On disk these give FILE_NOT_SUPPORTED.
Common::Error SetItemValueByName(o_dir& directory, const char16_t* name, uint32_t value);
Common::Error SetItemValueOnFile(file_object& file, uint32_t value);
Common::Error GetItemValueByName(o_dir& directory, const char16_t* name, uint32_t& value);
