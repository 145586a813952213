// Real files and written-out bytes, made without the code under test. Failures throw.
#pragma once

#include <common/types.h>

#include <filesystem>
#include <string_view>

#include <sys/stat.h>

namespace Testing
{

/// A new directory that is removed, with all in it, at the end of the scope.
class TempDir
{
public:
  explicit TempDir(const std::filesystem::path& parent = std::filesystem::temp_directory_path());
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& Path() const { return Root; }
  std::string operator/(std::string_view name) const { return Root + '/' + std::string(name); }

private:
  std::string Root;
};

struct stat Lstat(const std::filesystem::path& path);

std::string ReadFile(const std::filesystem::path& path);
/// Creates the missing parents too.
void WriteFile(const std::filesystem::path& path, std::string_view content);

/// Bytes from pairs of hexadecimal digits and 'quoted text', as in Hex("0100 'name' 00").
Common::Bytes Hex(std::string_view notation);

} // namespace Testing
