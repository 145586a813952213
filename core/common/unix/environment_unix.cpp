/*
 * Finds the path of the module that holds this code, and reads environment variables as UTF-16.
 * Paths are tidied as text alone, so symbolic links in them are not resolved.
 */
#include <common/environment.h>

#include <common/text.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include <dlfcn.h>
#include <unistd.h>

namespace Common
{
namespace
{

/// The name under which the dynamic loader opened this module. It never changes.
std::string_view GetModuleFileName()
{
  Dl_info info{};
  return dladdr(reinterpret_cast<void*>(&GetModuleFileName), &info) != 0 && info.dli_fname ? info.dli_fname : "";
}

} // namespace

std::string GetModuleFilePath()
{
  const std::string_view name = GetModuleFileName();
  char buffer[PATH_MAX] = {};
  if (name.find('/') == std::string_view::npos)
  {
    // readlink adds no NUL, so its length bounds the string; a failure, -1, gives an empty path.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer));
    return std::string(buffer, std::max<ssize_t>(length, 0));
  }

  if (!name.starts_with('/') && !getcwd(buffer, sizeof(buffer)))
    return {};
  std::string path = buffer;
  NormalizePath(path, name);
  return path;
}

String GetModulePath()
{
  String path = WidenNarrowText(GetModuleFilePath());
  for (char16_t& unit : path)
  {
    // Byte 0xC3 becomes 0xF8C3, in the private use area; its low byte is unchanged, so NarrowText
    // restores the path's bytes even where they are not UTF-8.
    if (unit >= 0x80)
      unit += 0xF800;
  }
  return path;
}

void NormalizePath(std::string& base, std::string_view path)
{
  if (path.starts_with('/'))
    base.assign(1, '/');
  while (!path.empty())
  {
    const std::string_view component = SplitAtChar(path, '/');
    if (component == "..")
    {
      const size_t last = base.rfind('/');
      // "/opt/app" becomes "/opt", "/opt" becomes "/", and the root stays as it is.
      base.resize(last != 0 && last != std::string::npos ? last : std::min<size_t>(base.size(), 1));
    }
    else if (!component.empty() && component != ".")
      base.append(base.size() > 1 ? "/" : "").append(component);
  }
}

String GetEnvironmentString(const char16_t* name)
{
  const char* value = std::getenv(ToUtf8(name).c_str());
  String text;
  // A value that is not clean UTF-8 reads as empty, just like an unset one.
  return value && Utf8ToUtf16(text, value) ? text : String();
}

} // namespace Common
