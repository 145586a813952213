/*
 * Temporary directories, whole-file reading and writing, and a parser for written-out bytes, with
 * system failures thrown as exceptions.
 */
#include "files.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace Testing
{

TempDir::TempDir(const std::filesystem::path& parent) : Root(std::filesystem::canonical(parent) / "korvane-XXXXXX")
{
  // mkdtemp replaces the six X in place, so Root then holds the real name.
  if (!mkdtemp(Root.data()))
    throw std::system_error(errno, std::generic_category(), Root);
}

TempDir::~TempDir()
{
  // A destructor must not throw, so a failed removal goes unnoticed.
  std::error_code ignored;
  std::filesystem::remove_all(Root, ignored);
}

struct stat Lstat(const std::filesystem::path& path)
{
  struct stat status = {};
  if (lstat(path.c_str(), &status) != 0)
    throw std::system_error(errno, std::generic_category(), path);
  return status;
}

std::string ReadFile(const std::filesystem::path& path)
{
  const std::ifstream file(path, std::ios::binary);
  if (!file)
    throw std::runtime_error("cannot read " + path.string());
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

void WriteFile(const std::filesystem::path& path, std::string_view content)
{
  std::filesystem::create_directories(std::filesystem::absolute(path).parent_path());
  // Flushing brings out write errors, such as a full disk, while they can still be reported.
  if (!(std::ofstream(path, std::ios::binary) << content).flush())
    throw std::runtime_error("cannot write " + path.string());
}

Common::Bytes Hex(std::string_view notation)
{
  Common::Bytes bytes;
  bool quoted = false;
  for (size_t i = 0; i < notation.size(); ++i)
  {
    // A quote only toggles the mode and so cannot be quoted itself. Hex("35 'a' 00") gives 35 61
    // 00: a pair takes two characters, one skipped by i++ and one by the loop.
    if (notation[i] == '\'')
      quoted = !quoted;
    else if (quoted)
      bytes.push_back(notation[i]);
    else if (!std::isspace(static_cast<unsigned char>(notation[i])))
      bytes.push_back(std::stoi(std::string(notation.substr(i++, 2)), nullptr, 16));
  }
  return bytes;
}

} // namespace Testing
