// A directory goes into an archive file beside it and back, against GNU tar. On tmpfs this is the work alone; on a disk
// the flush of each restored file counts too, and tar then flushes each file that it wrote as well. A restore on a disk
// is also measured against a plain loop that writes each file and flushes it before the next, as a restore does.
#include "bench.h"

#include <support/directories.h>
#include <support/files.h>
#include <support/process.h>

#include <common/bytes.h>
#include <file/backup.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

/// An archive is, for each entry, a chunk with its name, its own chunks and an end mark. A chunk is its kind, then
/// pieces of a u32 size and that many bytes, then a size of 0.
constexpr uint8_t NameChunk = 254;
constexpr uint8_t EndOfItem = 255;

/// A stdio stream whose buffer holds a few blocks of data.
class Archive
{
public:
  Archive(const std::string& path, const char* mode) : File(std::fopen(path.c_str(), mode))
  {
    Bench::Check(File && std::setvbuf(File.get(), Buffer.data(), _IOFBF, Buffer.size()) == 0, "the archive opened");
  }

  void Put(Common::ByteView bytes)
  {
    Bench::Check(fwrite_unlocked(bytes.data(), 1, bytes.size(), File.get()) == bytes.size(), "the archive was written");
  }

  void Get(void* bytes, size_t size)
  {
    Bench::Check(fread_unlocked(bytes, 1, size, File.get()) == size, "the archive was read");
  }

  /// The end of the archive reads as the end of an item.
  uint8_t GetKind() { return static_cast<uint8_t>(getc_unlocked(File.get())); }

  uint32_t GetSize()
  {
    uint8_t bytes[sizeof(uint32_t)];
    Get(bytes, sizeof(bytes));
    return Common::ByteReader(bytes).Read<uint32_t>();
  }

private:
  std::vector<char> Buffer = std::vector<char>(65536);
  Common::Owned<FILE, std::fclose> File;
};

class Sink final : public ChunkSink
{
public:
  Sink(Archive& archive, uint8_t kind) : Output(archive) { Output.Put(Common::Pack(kind)); }
  ~Sink() override { Output.Put(Common::Pack(uint32_t{0})); }

  void Write(std::unique_ptr<raw_data>& buffer) override { Put({buffer->Payload(), buffer->size}); }

  void Put(Common::ByteView piece)
  {
    Output.Put(Common::Pack(static_cast<uint32_t>(piece.size())));
    Output.Put(piece);
  }

private:
  Archive& Output;
};

class Source final : public i_file
{
public:
  explicit Source(Archive& archive) : Input(archive), Left(archive.GetSize()) {}

  ~Source() override
  {
    char skipped[256];
    for (uint64_t done = 0; Left != 0;)
      Read(skipped, sizeof(skipped), done);
  }

  void Read(void* buffer, uint64_t size, uint64_t& done) override
  {
    for (done = 0; done < size && Left != 0;)
    {
      const uint64_t count = std::min(size - done, Left);
      Input.Get(static_cast<uint8_t*>(buffer) + done, count);
      done += count;
      Left = Left == count ? Input.GetSize() : Left - count;
    }
  }

private:
  Archive& Input;
  uint64_t Left; ///< Of the current piece.
};

struct Writer final : ChunkWriter, Archive
{
  using Archive::Archive;

  std::unique_ptr<ChunkSink> NewChunk(uint8_t kind) override { return std::make_unique<Sink>(*this, kind); }
};

struct Reader final : ChunkReader, Archive
{
  using Archive::Archive;

  std::unique_ptr<i_file> NextChunk(uint8_t& kind) override
  {
    kind = GetKind();
    return kind == EndOfItem ? nullptr : std::make_unique<Source>(*this);
  }
};

void Pack(const std::string& source, const std::string& archive)
{
  Writer writer(archive, "w");
  const auto directory = Testing::DirAt(source);
  for (const auto entry = directory->GetIterator(); !entry->Bad(); entry->Next())
  {
    const std::u16string_view name = entry->GetName();
    Sink(writer, NameChunk).Put(Common::AsBytes(name.data(), name.size() * sizeof(char16_t)));
    const auto item = entry->GetIdentifier();
    BackupRequest request{{}, &writer, nullptr, 0, item.get()};
    directory->IOCTL(&request);
    Bench::Check(!directory->Bad(), "the entry was backed up");
    writer.Put(Common::Pack(EndOfItem));
  }
}

void Unpack(const std::string& archive, const std::string& destination)
{
  Reader reader(archive, "r");
  const auto directory = Testing::DirAt(destination);
  while (reader.GetKind() == NameChunk)
  {
    char16_t name[256] = {};
    uint64_t done = 0;
    Source(reader).Read(name, sizeof(name) - sizeof(char16_t), done);
    RestoreRequest request{{}, &reader, nullptr, 0, name};
    directory->IOCTL(&request);
    Bench::Check(!directory->Bad(), "the entry was restored");
  }
}

void Tar(const char* action, const std::string& archive, const std::string& directory)
{
  Bench::Check(Testing::Run({"tar", "--xattrs", action, archive, "-C", directory, "."}).Status == 0, "tar succeeded");
}

/// What a restore promises of each file: it is on the disk when the restore returns.
void FlushEachFile(const std::string& directory)
{
  for (const fs::directory_entry& entry : fs::directory_iterator(directory))
  {
    const Common::Descriptor file(open(entry.path().c_str(), O_RDONLY | O_CLOEXEC));
    Bench::Check(file && fsync(file.Get()) == 0, "a file was flushed");
  }
}

/// Makes each of the `count` files of `size` bytes that follow each other in `archive`, and flushes it before the next:
/// what a restore promises of each file, and nothing more.
void WriteAndFlushEach(const std::string& archive, size_t count, size_t size, const std::string& directory)
{
  Archive input(archive, "r");
  std::vector<char> block(std::min<size_t>(size, 1 << 20));
  for (size_t i = 0; i < count; ++i)
  {
    const std::string path = directory + "/file" + std::to_string(i);
    const Common::Descriptor file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    Bench::Check(static_cast<bool>(file), "a file was made");
    for (size_t left = size; left != 0;)
    {
      const size_t piece = std::min(left, block.size());
      input.Get(block.data(), piece);
      Bench::Check(write(file.Get(), block.data(), piece) == static_cast<ssize_t>(piece), "a file was written");
      left -= piece;
    }
    Bench::Check(fsync(file.Get()) == 0, "a file was flushed");
  }
}

/// The type of the file system at `path`. For ext4, also whether it keeps a journal, which decides much of what a
/// flush of each new file costs: the kernel names the thread that writes the journal, or "<none>".
std::string FileSystemOf(const std::string& path)
{
  const Testing::Outcome found =
    Testing::Run({"findmnt", "--noheadings", "--output", "FSTYPE,MAJ:MIN", "--target", path});
  std::istringstream fields(found.Output);
  std::string type;
  std::string device;
  Bench::Check(found.Status == 0 && fields >> type >> device, "the file system was found");
  if (type != "ext4")
    return type;

  std::error_code error;
  const fs::path name = fs::canonical("/sys/dev/block/" + device, error).filename();
  std::string journal;
  std::ifstream("/sys/fs/ext4/" + name.string() + "/journal_task") >> journal;
  if (journal.empty())
    return type + ", journal unknown";
  return type + (journal == "<none>" ? " without a journal" : " with a journal");
}

/// The one in memory, and one on the disk that holds this program.
enum class Place
{
  Memory,
  Disk,
};

std::string FolderIn(Place place)
{
  return place == Place::Memory ? "/dev/shm" : fs::canonical("/proc/self/exe").parent_path().string();
}

class Workload
{
public:
  Workload(size_t files, size_t size, Place place = Place::Memory)
    : Files(files), Size(size), Root(FolderIn(place)), Flushes(place == Place::Disk),
      // A flush of each file costs so much more on a disk that fewer rounds tell as much.
      Rounds(place == Place::Disk ? 5 : 9)
  {
    const std::string content(size, 'x');
    for (size_t i = 0; i < files; ++i)
      Testing::WriteFile(Tree + "/file" + std::to_string(i), content);
  }

  Bench::Result Backup() const
  {
    return Compare(IntoNew([&] { Pack(Tree, Output + "/archive"); }),
                   IntoNew([&] { Tar("-cf", Output + "/archive", Tree); }));
  }

  Bench::Result Restore() const
  {
    Pack(Tree, Root / "ours");
    Tar("-cf", Root / "tar", Tree);
    fs::remove_all(Tree);
    return Compare(IntoNew([&] { Unpack(Root / "ours", Output); }), IntoNew([&] {
                     Tar("-xf", Root / "tar", Output);
                     if (Flushes)
                       FlushEachFile(Output);
                   }));
  }

  Bench::Result RestoreAgainstLoop() const
  {
    Pack(Tree, Root / "ours");
    {
      Archive plain(Root / "plain", "w");
      for (size_t i = 0; i < Files; ++i)
        plain.Put(Common::AsBytes(Testing::ReadFile(Tree + "/file" + std::to_string(i))));
    }
    fs::remove_all(Tree);
    return Compare(IntoNew([&] { Unpack(Root / "ours", Output); }),
                   IntoNew([&] { WriteAndFlushEach(Root / "plain", Files, Size, Output); }));
  }

private:
  Bench::Result Compare(const Bench::Side& ours, const Bench::Side& peer) const
  {
    Bench::Result result = Bench::Compare(Bench::Megabytes(Files * Size), ours, peer, Rounds);
    result.Where = FileSystemOf(Root.Path());
    return result;
  }

  /// Times `action`, which fills the empty directory Output.
  Bench::Side IntoNew(std::function<void()> action) const
  {
    return [this, action = std::move(action)] {
      fs::create_directory(Output);
      const double seconds = Bench::Seconds(action);
      size_t bytes = 0;
      for (const fs::directory_entry& entry : fs::directory_iterator(Output))
        bytes += entry.file_size();
      Bench::Check(bytes >= Files * Size, "all data arrived");
      fs::remove_all(Output);
      return seconds;
    };
  }

  const size_t Files;
  const size_t Size;
  const Testing::TempDir Root;
  const bool Flushes;
  const int Rounds;
  const std::string Tree = Root / "tree";
  const std::string Output = Root / "output";
};

const Bench::Benchmark BackupLarge("backup_large", [] { return Workload(1, 512 << 20).Backup(); });
const Bench::Benchmark RestoreLarge("restore_large", [] { return Workload(1, 512 << 20).Restore(); });
const Bench::Benchmark BackupSmall("backup_small", [] { return Workload(20'000, 4096).Backup(); });
const Bench::Benchmark RestoreSmall("restore_small", [] { return Workload(20'000, 4096).Restore(); });

const Bench::Benchmark BackupLargeOnDisk("backup_large_disk",
                                         [] { return Workload(1, 512 << 20, Place::Disk).Backup(); });
const Bench::Benchmark RestoreLargeOnDisk("restore_large_disk",
                                          [] { return Workload(1, 512 << 20, Place::Disk).Restore(); });
const Bench::Benchmark BackupSmallOnDisk("backup_small_disk",
                                         [] { return Workload(20'000, 4096, Place::Disk).Backup(); });
const Bench::Benchmark RestoreSmallOnDisk("restore_small_disk",
                                          [] { return Workload(20'000, 4096, Place::Disk).Restore(); });
const Bench::Benchmark RestoreLargeOnDiskLoop("restore_large_disk_loop",
                                              [] { return Workload(1, 512 << 20, Place::Disk).RestoreAgainstLoop(); });
const Bench::Benchmark RestoreSmallOnDiskLoop("restore_small_disk_loop",
                                              [] { return Workload(20'000, 4096, Place::Disk).RestoreAgainstLoop(); });

} // namespace
