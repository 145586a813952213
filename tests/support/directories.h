// For programs that link the file layer.
#pragma once

#include <file/dir.h>
#include <file/native_name.h>

namespace Testing
{

/// The directory at a native path.
inline std::unique_ptr<rio_dir> DirAt(const std::string& path)
{
  return OpenCurrentDir()->OpenDir(FileNameFromNative(path).c_str());
}

} // namespace Testing
