// The blocks in which a session keeps the data of its channels, and where they come from.
#pragma once

#include <cstdint>
#include <memory>

namespace Network
{

/// The header of a block. The payload follows it directly.
struct ChannelBuffer
{
  /// The payload of a received block begins with the sender's channel number.
  static constexpr uint64_t PREFIX_SIZE = 4;

  uint64_t AllocationSize = 0; ///< Of the whole block.
  uint64_t Size = 0;           ///< Of the payload.
  uint64_t ReadOffset = 0;     ///< The next byte to hand to a reader.
  uint64_t WriteOffset = 0;    ///< How far the payload has arrived.
  uint8_t Reserved[16] = {};

  uint8_t* Payload() { return reinterpret_cast<uint8_t*>(this + 1); }
};

static_assert(sizeof(ChannelBuffer) == 48);

class ChannelBufferAllocator
{
public:
  /// A block with room for `size` bytes, both sizes filled in and both offsets 0. Throws std::bad_alloc. Several
  /// threads may call it at once, and any thread may release a block. A session asks for a block of a frame, up to
  /// 1 MiB, before that data has come: one whose pages cost memory only once written keeps the session's memory to
  /// what has come.
  virtual std::shared_ptr<ChannelBuffer> Allocate(uint64_t size) = 0;
  virtual ~ChannelBufferAllocator() = default;
};

/// Its blocks are filled with zeros, and may outlive it. Those of 16 KiB and more are such pages: up to 2 MiB they lie
/// side by side in regions of 8 MiB, so that held blocks cost the process one mapping for each region and memory for
/// the bytes they hold, and larger ones have pages of their own. Up to 8 MiB of released pages stay for the next
/// blocks and the rest go back to the system, and so does each region that its last block leaves, but for one.
std::unique_ptr<ChannelBufferAllocator> CreateDefaultBufferAllocator();

} // namespace Network
