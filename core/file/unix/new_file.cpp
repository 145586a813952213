// Files made beside others under names that nobody can foresee.
#include <file/helpers.h>

#include "posix_dir.h"
#include "posix_file.h"
#include "posix_support.h"

#include <common/text.h>
#include <file/native_name.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdio>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr int Attempts = 16;
constexpr uint32_t Unchanged = ~uint32_t{0};

/// A mix of what differs between calls and processes, for when the system has no random numbers yet: early in its
/// start, before its pool of them has been filled.
uint64_t FallbackNumber()
{
  static std::atomic<uint64_t> count = 0;
  uint64_t value = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                   uint64_t { static_cast<uint32_t>(getpid()) } << 32 ^ ++count * 0x9E3779B97F4A7C15;
  // The finaliser of splitmix64, so that nearby inputs give unrelated numbers.
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EB;
  return value ^ (value >> 31);
}

uint64_t RandomNumber()
{
  uint64_t value = 0;
  return getrandom(&value, sizeof(value), GRND_NONBLOCK) == sizeof(value) ? value : FallbackNumber();
}

} // namespace

String UnforeseenName(std::u16string_view stem)
{
  char digits[24];
  std::snprintf(digits, sizeof(digits), "-%016" PRIx64, RandomNumber());
  const String ending = Common::WidenNarrowText(digits);
  while (!stem.empty() && FileNameToNative(String(stem) + ending).size() > NAME_MAX)
  {
    stem.remove_suffix(1);
    if (!stem.empty() && (stem.back() & 0xFC00) == 0xD800)
      stem.remove_suffix(1);
  }
  return String(stem) + ending;
}

bool IsUnforeseenName(std::u16string_view name, std::u16string_view stem)
{
  constexpr size_t digits = 16;
  if (name.size() != stem.size() + 1 + digits || !name.starts_with(stem) || name[stem.size()] != u'-')
    return false;
  name.remove_prefix(stem.size() + 1);
  return std::ranges::all_of(
    name, [](char16_t unit) { return (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f'); });
}

Common::Error MakeUnderUnforeseenName(std::u16string_view stem, String& name,
                                      const std::function<Common::Error(const String&)>& make)
{
  Common::Error error;
  for (int attempt = 0; attempt < Attempts; ++attempt)
  {
    name = UnforeseenName(stem);
    error = make(name);
    if (!error.Is(FILE_ALREADY_EXISTS))
      break;
  }
  return error;
}

Common::Error CreateFileBeside(i_dir& directory, std::u16string_view stem, const NewFileRights& rights,
                               std::unique_ptr<rio_file>& file, String& name)
{
  const std::string folder = FileNameToNative(directory.GetPath());
  if (folder.empty() || folder.back() != '/')
    return MakePathError(FILE_CREATE_FAILED, folder.c_str(), PosixUnit.Here("Create"));
  // A directory on disk makes it in the folder that it opened.
  auto* const ours = dynamic_cast<posix_dir*>(&directory);
  const bool asCreated = rights.Mode == NewFileRights::AsCreated;
  const mode_t mode = asCreated ? DefaultFileMode : S_IRUSR | S_IWUSR;

  return MakeUnderUnforeseenName(stem, name, [&](const String& candidate) {
    const std::string native = FileNameToNative(candidate);
    const std::string path = folder + native;
    IgnoreFileSizeSignal();
    constexpr int making = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    std::optional<posix_dir::EntryPlace> place;
    if (ours)
      place = ours->LocateNative(native.c_str());
    const auto make = [&](int at, const char* entry) {
      return at == AT_FDCWD ? LinuxExOpen(entry, making, mode) : openat(at, entry, making, mode);
    };
    HostDescriptor made(place ? (*place)(make) : make(AT_FDCWD, path.c_str()));
    if (!made)
      return MakePosixFileError(FILE_CREATE_FAILED, path.c_str(), nullptr, PosixUnit.Here("Create"));

    // Who may not give files away keeps it, but may still give it a group of theirs.
    if (rights.Uid != Unchanged || rights.Gid != Unchanged)
    {
      if (fchown(made.Get(), rights.Uid, rights.Gid) != 0 && rights.Gid != Unchanged)
        std::ignore = fchown(made.Get(), Unchanged, rights.Gid);
    }
    if (!asCreated && fchmod(made.Get(), rights.Mode) != 0)
    {
      Common::Error error = MakePosixFileError(FILE_ACCESS_DENIED, path.c_str(), nullptr, PosixUnit.Here("Create"));
      if (place)
        (*place)([](int at, const char* entry) { return unlinkat(at, entry, 0); });
      else
        unlink(path.c_str());
      return error;
    }
    file = std::make_unique<posix_file>(std::move(made), true);
    return Common::Error();
  });
}

Common::Error GetFileStatus(file_object& file, struct stat& status)
{
  const auto* opened = dynamic_cast<posix_base_file*>(&file);
  if (!opened)
    return {FILE_NOT_SUPPORTED, PosixUnit.Here()};
  if (fstat(opened->GetDescriptor(), &status) != 0)
    return MakePosixFileError(FILE_READ_FAILED, nullptr, nullptr, PosixUnit.Here());
  return {};
}
