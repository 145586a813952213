// Whatever streams are restored under one name into an empty directory, nothing but that entry changes, and a failure
// leaves nothing half built. The input is chunks of a u8 kind and a u16 size; kind 255 begins the next stream.
#include "require.h"

#include <backup/streams.h>
#include <support/directories.h>
#include <support/files.h>

#include <map>

#include <sys/resource.h>
#include <sys/stat.h>

namespace
{

namespace fs = std::filesystem;

constexpr uint8_t NextStream = 255;
constexpr rlim_t MaxFileSize = 16 << 20;

std::vector<Testing::Stream> Split(Common::ByteReader input)
{
  std::vector<Testing::Stream> streams(1);
  while (input.Remaining() != 0)
  {
    const auto kind = input.Read<uint8_t>();
    const Common::ByteView payload = input.ReadBytes(input.Read<uint16_t>());
    if (kind == NextStream)
      streams.emplace_back();
    else
      streams.back().push_back({kind, {payload.begin(), payload.end()}});
  }
  return streams;
}

/// The directory "inside", and beside it "outside" with a file for links to aim at.
class Scene
{
public:
  Scene()
  {
    fs::create_directory(Root / "inside");
    Testing::WriteFile(Root / "outside/file", "precious");
    Untouched = Surroundings();
  }

  void Restore(Testing::Stream stream) const
  {
    const bool existed = exists(fs::symlink_status(Item));
    Testing::Requester requester(std::move(stream));
    Testing::Requester::Reader reader(requester);
    RestoreRequest request{{}, &reader, nullptr, 0, u"item"};
    Inside->IOCTL(&request);

    const fs::file_status status = fs::symlink_status(Item);
    if (Inside->Bad())
      Require(existed || !exists(status) || is_directory(status), "a failure leaves at most a directory");
    else
      Require(exists(status), "success leaves an entry");
  }

  void Clear() const
  {
    fs::remove(Item);
    Require(Surroundings() == Untouched, "nothing else has changed");
  }

private:
  std::map<std::string, std::vector<int64_t>> Surroundings() const
  {
    std::map<std::string, std::vector<int64_t>> entries;
    for (const fs::path& path : fs::recursive_directory_iterator(Root.Path()))
    {
      struct stat status = {};
      lstat(path.c_str(), &status);
      entries[path] = {status.st_mode, status.st_uid, status.st_gid};
      if (path != Root / "inside")
        entries[path].insert(entries[path].end(), {status.st_size, status.st_ctim.tv_sec, status.st_ctim.tv_nsec});
    }
    return entries;
  }

  // Each chunk of data is flushed, which would be slow on a disk.
  const Testing::TempDir Root{"/dev/shm"};
  const std::string Item = Root / "inside/item";
  const std::unique_ptr<rio_dir> Inside = Testing::DirAt(Root / "inside");
  std::map<std::string, std::vector<int64_t>> Untouched;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static const Scene scene;
  const rlimit limit{MaxFileSize, MaxFileSize};
  setrlimit(RLIMIT_FSIZE, &limit);

  for (Testing::Stream& stream : Split(Common::ByteReader({data, size})))
    scene.Restore(std::move(stream));
  scene.Clear();
  return 0;
}
