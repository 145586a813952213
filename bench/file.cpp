#include "bench.h"

#include <support/directories.h>
#include <support/files.h>

#include <common/owned.h>

#include <fcntl.h>
#include <unistd.h>

namespace
{

/// A tmpfs, so that no disk is measured.
constexpr const char* Memory = "/dev/shm";

const Bench::Benchmark FileRead("file_read", [] {
  constexpr size_t size = 512 << 20;
  const Testing::TempDir temp(Memory);
  Testing::WriteFile(temp / "data", std::string(size, 'x'));
  const auto directory = Testing::DirAt(temp.Path());
  std::vector<char> block(16 << 10);

  const auto ours = [&] {
    const auto file = directory->OpenI(u"data", false);
    size_t total = 0;
    for (uint64_t done = 1; done != 0; total += done)
      file->Read(block.data(), block.size(), done);
    Bench::Check(total == size, "the whole file was read");
  };
  const auto peer = [&] {
    const Common::Descriptor file(open((temp / "data").c_str(), O_RDONLY | O_CLOEXEC));
    size_t total = 0;
    for (ssize_t done = 1; done > 0; total += done)
      done = read(file.Get(), block.data(), block.size());
    Bench::Check(total == size, "the whole file was read");
  };
  return Bench::Compare(Bench::Megabytes(size), Bench::Timed(ours), Bench::Timed(peer));
});

const Bench::Benchmark DirList("dir_list", [] {
  constexpr size_t count = 20'000;
  const Testing::TempDir temp(Memory);
  for (size_t i = 0; i < count; ++i)
    Testing::WriteFile(temp / ("entry-" + std::to_string(i) + ".txt"), "x");
  const auto directory = Testing::DirAt(temp.Path());

  const auto ours = [&] {
    size_t total = 0;
    for (const auto entry = directory->GetIterator(); !entry->Bad(); entry->Next())
    {
      benchmark::DoNotOptimize(entry->GetName());
      total += entry->GetSize();
      benchmark::DoNotOptimize(entry->GetModificationTime());
      benchmark::DoNotOptimize(entry->GetUnixMode());
    }
    Bench::Check(total == count, "every entry was listed");
  };
  const auto peer = [&] {
    size_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(temp.Path()))
    {
      benchmark::DoNotOptimize(entry.path().filename());
      total += entry.file_size();
      benchmark::DoNotOptimize(entry.last_write_time());
      benchmark::DoNotOptimize(entry.symlink_status().permissions());
    }
    Bench::Check(total == count, "every entry was listed");
  };
  return Bench::Compare(Bench::Operations(count), Bench::Timed(ours), Bench::Timed(peer));
});

} // namespace
