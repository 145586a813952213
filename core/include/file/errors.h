// The codes of the file layer, and the errors that carry native paths.
//
//   if (unlink(path) != 0)
//     return MakePosixFileError(FILE_REMOVE_FAILED, path, nullptr, Unit.Here());
#pragma once

#include <common/error.h>

inline constexpr Common::CodedMessage FILE_READ_FAILED{0x40001, 7356};
inline constexpr Common::CodedMessage FILE_UNEXPECTED_END{0x40002, 7314};
inline constexpr Common::CodedMessage FILE_WRITE_FAILED{0x40003, 7406};
inline constexpr Common::CodedMessage FILE_DISK_FULL{0x40004, 7308};
inline constexpr Common::CodedMessage FILE_SEEK_FAILED{0x40005, 7365};
inline constexpr Common::CodedMessage FILE_OUT_OF_MEMORY{0x40006, 7351};
inline constexpr Common::CodedMessage FILE_OPEN_FAILED{0x40007, 7347};
inline constexpr Common::CodedMessage FILE_REMOVE_FAILED{0x40008, 7361};
inline constexpr Common::CodedMessage FILE_RENAME_FAILED{0x40009, 7362};
inline constexpr Common::CodedMessage FILE_CREATE_FAILED{0x4000A, 7304};
inline constexpr Common::CodedMessage FILE_DEVICE_NOT_READY{0x4000B, 7345};
inline constexpr Common::CodedMessage FILE_READ_ONLY{0x4000C, 7355};
inline constexpr Common::CodedMessage FILE_DATA_CORRUPT{0x4000D, 7303};
inline constexpr Common::CodedMessage FILE_NOT_SUPPORTED{0x4000E, 7375};
inline constexpr Common::CodedMessage FILE_HARD_LINK_NOT_SUPPORTED{FILE_NOT_SUPPORTED.Code, 7325};
inline constexpr Common::CodedMessage FILE_SYMLINK_NOT_SUPPORTED{FILE_NOT_SUPPORTED.Code, 7369};
inline constexpr Common::CodedMessage FILE_CANCELLED{0x4000F, 7296};
inline constexpr Common::CodedMessage FILE_NOT_FOUND{0x40011, 7343};
inline constexpr Common::CodedMessage FILE_ALREADY_EXISTS{0x40013, 7289};
inline constexpr Common::CodedMessage FILE_ACCESS_DENIED{0x40014, 7287};
inline constexpr Common::CodedMessage FILE_LOCK_FAILED{0x40017, 7329};
inline constexpr Common::CodedMessage FILE_BACKUP_ITEM_FAILED{0x40019, 7291};
inline constexpr Common::CodedMessage FILE_RESTORE_ITEM_FAILED{0x4001A, 7363};
inline constexpr Common::CodedMessage FILE_ASK_SECURITY_WRITING{0x40023, 7364};
/// A document that loading would let take more memory than it allows for one of its size; see <xml/document.h>.
inline constexpr Common::CodedMessage FILE_MEMORY_LIMIT_EXCEEDED{0x40024, 7336};

/// An error with the narrow parameter "path", which may be null.
Common::Error MakePathError(Common::CodedMessage message, const char* path, Common::ErrorLocation location) noexcept;

/// An error with the narrow parameters "path1" and "path2", which may be null.
Common::Error MakePathPairError(Common::CodedMessage message, const char* path1, const char* path2,
                                Common::ErrorLocation location) noexcept;

/// The error of the system call that has just failed, with errno as its reason and with as many paths as are given.
/// Where errno says more than `message` does, as ENOENT says FILE_NOT_FOUND, that code is used instead.
Common::Error MakePosixFileError(Common::CodedMessage message, const char* path1, const char* path2,
                                 Common::ErrorLocation location) noexcept;
