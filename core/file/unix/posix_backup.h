// How a directory on disk answers "BKUP" and "RSTR".
#pragma once

#include "posix_dir.h"

#include <file/backup.h>

inline constexpr Common::SourceUnit PosixBackupUnit{"core/file/unix/posix_backup"};

Common::Error PosixBackupFile(posix_dir& directory, const BackupRequest& request);
Common::Error PosixRestoreFile(posix_dir& directory, const RestoreRequest& request);
