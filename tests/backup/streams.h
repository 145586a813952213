// Chunk streams in memory. Every call on them, and on the callback, first passes a hook that may make it fail.
#pragma once

#include <common/bytes.h>
#include <file/backup.h>

#include <functional>

namespace Testing
{

struct Chunk
{
  uint8_t Kind;
  Common::Bytes Payload;

  bool operator==(const Chunk&) const = default;
};

using Stream = std::vector<Chunk>;

/// The failure of a caller's object.
inline constexpr Common::CodedMessage INJECTED = FILE_DEVICE_NOT_READY;

/// Plays the caller of one backup or restore.
class Requester final : public ChunkWriter, public BackupCallback
{
public:
  Stream Chunks;
  /// Gets the name of the operation. True makes it fail with INJECTED, or cancels.
  std::function<bool(std::string_view call)> Hook = [](std::string_view) { return false; };
  std::vector<uint64_t> Reported;
  SecurityAnswer Answer = ANSWER_ABORT;
  std::vector<std::pair<Common::Error, String>> Questions;

  explicit Requester(Stream chunks = {}) : Chunks(std::move(chunks)) {}

  class Reader final : public ChunkReader
  {
  public:
    explicit Reader(Requester& owner) : Owner(owner) {}

    std::unique_ptr<i_file> NextChunk(uint8_t& kind) override
    {
      if (Next == Owner.Chunks.size())
        return nullptr;
      const Chunk& chunk = Owner.Chunks[Next++];
      kind = chunk.Kind;
      return std::make_unique<Source>(Owner, chunk.Payload);
    }

  private:
    Requester& Owner;
    size_t Next = 0;
  };

private:
  class Sink final : public ChunkSink
  {
  public:
    explicit Sink(Requester& owner) : Owner(owner) {}

    /// With room in front, as a sink that frames its pieces would leave.
    std::unique_ptr<raw_data> Allocate(uint64_t size) override
    {
      Owner.Hook("Allocate");
      auto buffer = ChunkSink::Allocate(size + 3);
      buffer->offset = 3;
      buffer->size = size;
      return buffer;
    }

    void Write(std::unique_ptr<raw_data>& buffer) override
    {
      const auto taken = std::move(buffer);
      Common::Bytes& payload = Owner.Chunks.back().Payload;
      if (!Owner.Fails(*this, "Write"))
        payload.insert(payload.end(), taken->Payload(), taken->Payload() + taken->size);
    }

  private:
    Requester& Owner;
  };

  class Source final : public i_file
  {
  public:
    Source(Requester& owner, Common::ByteView payload) : Owner(owner), Unread(payload) {}

    void Read(void* buffer, uint64_t size, uint64_t& done) override
    {
      done = Owner.Fails(*this, "Read") ? 0 : std::min(size, Unread.Remaining());
      std::copy_n(Unread.ReadBytes(done).data(), done, static_cast<uint8_t*>(buffer));
    }

  private:
    Requester& Owner;
    Common::ByteReader Unread;
  };

  bool Fails(file_object& object, std::string_view call) const
  {
    if (Hook(call))
      object.Fail(INJECTED, {});
    return object.Bad();
  }

  std::unique_ptr<ChunkSink> NewChunk(uint8_t kind) override
  {
    if (Fails(*this, "NewChunk"))
      return nullptr;
    Chunks.push_back({kind, {}});
    return std::make_unique<Sink>(*this);
  }

  void Progress(uint64_t bytes) override { Reported.push_back(bytes); }
  bool IsCancelled() override { return Hook("IsCancelled"); }

  SecurityAnswer Ask(const Common::Error& error, const char16_t* path) override
  {
    Questions.emplace_back(error, path);
    return Answer;
  }
};

} // namespace Testing
