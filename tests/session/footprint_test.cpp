// What a session costs the process: memory and mappings for what has come, and system calls for each frame. The linker
// sends the program's calls of recv here.
#include "session_fixture.h"

#include <fstream>
#include <optional>
#include <thread>

#include <sys/resource.h>
#include <sys/socket.h>

namespace Testing
{
namespace
{

std::atomic<bool> CountingReceives = false;
std::atomic<int> ReceivesThatFoundNothing = 0;

} // namespace

ssize_t RealReceive(int descriptor, void* data, size_t size, int flags) asm("__real_recv");
ssize_t CountedReceive(int descriptor, void* data, size_t size, int flags) asm("__wrap_recv");

ssize_t CountedReceive(int descriptor, void* data, size_t size, int flags)
{
  const ssize_t received = RealReceive(descriptor, data, size, flags);
  if (received < 0 && errno == EAGAIN && CountingReceives)
    ++ReceivesThatFoundNothing;
  return received;
}

namespace
{

class Footprint : public SessionTest
{
  void SetUp() override { Start(); }
};

TEST_F(Footprint, WaitsForAFrameWithoutFirstReceivingNothing)
{
  const Stream channel = Open();
  constexpr int roundTrips = 200;
  const std::string message(64, 'm');
  const Common::Bytes frame = Hex("0600 44000000 51000000 '" + message + "'");
  CountingReceives = true;
  for (int i = 0; i < roundTrips; ++i)
  {
    ASSERT_TRUE(Peer.Send(frame));
    ASSERT_EQ(Read(*channel, message.size()), message);
    ASSERT_TRUE(Write(*channel, message));
    ASSERT_EQ(Peer.Receive(frame.size()).size(), frame.size());
  }
  CountingReceives = false;
  // A frame may come in two parts now and then, but not as a rule.
  EXPECT_LT(ReceivesThatFoundNothing, roundTrips / 10);
}

/// How much a figure has grown, or 0.
size_t Growth(size_t before, size_t after)
{
  return after - std::min(before, after);
}

size_t CountMappings()
{
  std::ifstream maps("/proc/self/maps");
  return std::count(std::istreambuf_iterator<char>(maps), {}, '\n');
}

size_t ResidentBytes()
{
  std::ifstream statm("/proc/self/statm");
  size_t size = 0;
  size_t resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

TEST(SessionMemory, GrowsWithWhatHasComeNotWithWhatAFrameAnnounces)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own bookkeeping would be measured too";
#endif
  constexpr int sessions = 200;
  // Each session needs its socket and two descriptors to wake it, and the peer has the other end.
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 8 * sessions));
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < 5 * sessions)
    GTEST_SKIP() << "this process may open only " << limit.rlim_cur << " descriptors";

  struct Served
  {
    OpenHandler OnOpen;
    std::promise<Stream> Opened;
    std::shared_ptr<Network::Session> Session;
    std::optional<RawPeer> Peer;
    Stream Channel;
  };
  std::vector<std::unique_ptr<Served>> served;
  const size_t before = ResidentBytes();
  for (int i = 0; i < sessions; ++i)
  {
    auto& one = *served.emplace_back(std::make_unique<Served>());
    one.OnOpen.Action = [&one](Stream& channel, Common::ByteView) { one.Opened.set_value(std::move(channel)); };
    auto [near, far] = ConnectedPair();
    one.Peer.emplace(std::move(far));
    one.Session = Network::CreateSession(Network::CreateInterruptibleSocket(near.Release()), &one.OnOpen, {},
                                         Network::CreateDefaultBufferAllocator());
    // An open, then a data frame that announces 4 GiB and brings one byte of them.
    ASSERT_TRUE(one.Peer->Send(Hex("0200 04000000 07000000  0600 ffffffff 07000000 2a")));
  }
  for (const auto& one : served)
  {
    one->Channel = one->Opened.get_future().get();
    ASSERT_EQ(Read(*one->Channel, 1, true), "*");
  }
  const size_t growth = ResidentBytes() - before;
  EXPECT_LT(growth, 10u << 20) << growth / 1024 << " KiB for " << sessions << " sessions";

  for (const auto& one : served)
  {
    one->Session->Stop();
    one->Channel.reset();
  }
}

/// A data frame from the peer's channel `sender`.
Common::Bytes DataFrame(uint32_t sender, size_t size)
{
  Common::ByteWriter frame;
  frame.Write<uint16_t>(6).Write<uint32_t>(sizeof sender + size).Write<uint32_t>(sender);
  return frame.WriteBytes(Common::Bytes(size, 'd')).Take();
}

/// The size of the frames on the channel that is read, beside held frames of just over four pages.
class HeldFrames : public Footprint, public testing::WithParamInterface<size_t>
{};

// Just under four pages; and a size whose blocks, once read, leave spaces where a held block fits with less than a
// block to spare.
INSTANTIATE_TEST_SUITE_P(Footprint, HeldFrames, testing::Values(16'332, 32'000));

TEST_P(HeldFrames, TakeFewMappingsAndGoBack)
{
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "the thread sanitizer's shadow of every page and its own mappings would be measured too";
#endif
  constexpr size_t heldSize = 16'333;
  const size_t readSize = GetParam();
  // A burst that the reader then catches up with leaves holes among the held blocks, which later ones fill.
  constexpr int burst = 2'000;
  constexpr int batch = 32;
  constexpr int frames = 10'000;
  const size_t mappingsBefore = CountMappings();
  const size_t residentBefore = ResidentBytes();

  std::promise<Stream> opened[2];
  int next = 0;
  OnOpen.Action = [&](Stream& channel, Common::ByteView) { opened[next++].set_value(std::move(channel)); };
  Send("0200 04000000 0a000000  0200 04000000 0b000000");
  Expect("0300 08000000 01000000 0a000000  0300 08000000 02000000 0b000000");
  Stream read = opened[0].get_future().get();
  Stream held = opened[1].get_future().get();

  const Common::Bytes heldFrame = DataFrame(0x0b, heldSize);
  const Common::Bytes readFrame = DataFrame(0x0a, readSize);
  std::string received(readSize, 0);
  for (int sent = 0; sent < frames;)
  {
    const int count = sent == 0 ? burst : batch;
    for (int i = 0; i < count; ++i)
      ASSERT_TRUE(Peer.Send(heldFrame) && Peer.Send(readFrame));
    for (int i = 0; i < count; ++i)
      ASSERT_EQ(read->Read(received.data(), readSize, nullptr, 0, false), readSize);
    sent += count;
  }

  const size_t heldBytes = frames * heldSize;
  const size_t mappings = Growth(mappingsBefore, CountMappings());
  const size_t resident = Growth(residentBefore, ResidentBytes());
  EXPECT_LT(mappings, frames / 50u);
  EXPECT_LT(resident, heldBytes * 5 / 4) << resident / 1024 << " KiB for " << heldBytes / 1024 << " KiB held";
  std::vector<std::jthread> threads(64);
  for (std::jthread& thread : threads)
    EXPECT_NO_THROW(thread = std::jthread([] {}));
  threads.clear();

  Session->Stop();
  read.reset();
  held.reset();
  Session.reset();
  const size_t mappingsLeft = Growth(mappingsBefore, CountMappings());
  const size_t residentLeft = Growth(residentBefore, ResidentBytes());
  // The threads that were started may leave their stacks to later ones.
  EXPECT_LT(mappingsLeft, 100u);
  EXPECT_LT(residentLeft, 16u << 20) << residentLeft / 1024 << " KiB";
}

} // namespace
} // namespace Testing
