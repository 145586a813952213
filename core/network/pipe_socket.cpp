/*
 * Presents a Pipe as a stream socket by forwarding each operation to it. Gathered writes become
 * one pipe write per buffer, and scattered reads fill the buffers in turn. Reading only what has
 * come depends on whether the pipe also offers PartialReader, which is looked up once at
 * construction.
 */
#include <network/pipe.h>

#include "live_sockets.h"
#include "partial_reader.h"

#include <algorithm>

namespace Network
{
namespace
{

/// What a caller's pipe, which has only exact reads, is asked for at a time when the reader wants what has come.
constexpr uint64_t ExactStep = 4096;

class PipeSocketImpl final : public PipeSocket, public PartialReader
{
public:
  explicit PipeSocketImpl(std::unique_ptr<Pipe> pipe)
    : Inner(std::move(pipe)), InnerPartial(dynamic_cast<PartialReader*>(Inner.get()))
  {}
  ~PipeSocketImpl() override { Inner->Interrupt(); }

  bool SetNoDelay(bool) override { return true; }
  bool SetKeepAlive() override { return true; }

  bool Write(const void* data1, uint64_t size1, const void* data2, uint64_t size2, const void* data3,
             uint64_t size3) override
  {
    // Stops at the first failure, by which time earlier buffers may already have gone out.
    return !IsShutDown && Send(data1, size1) && (!data2 || Send(data2, size2)) && (!data3 || Send(data3, size3));
  }

  uint64_t Read(void* data1, uint64_t size1, void* data2, uint64_t size2, bool allowPartial) override
  {
    const uint64_t first = Fill(data1, size1, allowPartial);
    // The second buffer is touched only once the first is full, so the result always counts
    // contiguous bytes.
    return first == size1 && data2 ? first + Fill(data2, size2, allowPartial) : first;
  }

  uint64_t ReadArrived(void* data, uint64_t size) override
  {
    // Without the partial interface this waits for the whole step: a request for 10000 bytes waits
    // for 4096. ReturnsWhatHasCome warns of it.
    return InnerPartial ? InnerPartial->ReadArrived(data, size) : Inner->Read(data, std::min(size, ExactStep));
  }

  bool ReturnsWhatHasCome() const override { return InnerPartial && InnerPartial->ReturnsWhatHasCome(); }

  bool InterruptRead() override { return Inner->Interrupt(); }

  void Shutdown() override
  {
    if (!IsShutDown.exchange(true))
      Inner->Close();
  }

  void Serialize(Common::Bytes& record, std::unique_ptr<SocketDescriptor>& descriptor) override
  {
    // Set before Release, which is handed the same record; assigning afterwards would wipe out
    // anything that the pipe put there.
    record = {TRANSPORT_PIPE};
    Inner->Release(record, descriptor);
  }

  Socket* GetSocket() override { return nullptr; }
  uint32_t QueryTransport() override { return TRANSPORT_PIPE; }

private:
  /// A pipe refuses to write nothing; a stream must not.
  bool Send(const void* data, uint64_t size) { return size == 0 || Inner->Write(data, size); }

  uint64_t Fill(void* data, uint64_t size, bool allowPartial)
  {
    uint64_t total = 0;
    while (total < size)
    {
      const uint64_t count = Inner->Read(static_cast<uint8_t*>(data) + total, size - total);
      total += count;
      // A count of 0 means end, failure or interruption, so a total below `size` is what tells the
      // caller.
      if (count == 0 || allowPartial)
        break;
    }
    return total;
  }

  const std::unique_ptr<Pipe> Inner;
  // Points into Inner without owning it, and is null for a pipe that lacks the interface. It is
  // initialized from Inner, so it must stay declared after it.
  PartialReader* const InnerPartial;
  std::atomic<bool> IsShutDown = false;
  const LiveSocketRegistry::Entry Live{this};
};

} // namespace

std::unique_ptr<PipeSocket> CreatePipeSocket(std::unique_ptr<Pipe> pipe)
{
  return std::make_unique<PipeSocketImpl>(std::move(pipe));
}

} // namespace Network
