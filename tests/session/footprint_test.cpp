// What a session costs the process: memory for what has come, and system calls for each frame. The linker sends the
// program's calls of recv here.
#include "session_fixture.h"

#include <fstream>
#include <optional>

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

} // namespace
} // namespace Testing
