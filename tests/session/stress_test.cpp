// Two sessions under load, over TCP and over a pipe.
#include "session_fixture.h"

#include <list>
#include <random>
#include <thread>

namespace Testing
{
namespace
{

constexpr uint32_t SteadyChannels = 64;
constexpr uint32_t SteadySize = 100'000;
constexpr size_t LargestPieceBits = 17;

/// A stretch of a channel's data. It is random and depends on both place and channel, so that loss, repetition and
/// mix-up all show.
std::string_view Pattern(uint32_t seed, uint32_t offset, size_t size)
{
  constexpr size_t period = 131'101;
  static const std::string twice = [] {
    std::string once(period, 0);
    std::generate(once.begin(), once.end(), std::minstd_rand());
    return once + once;
  }();
  return std::string_view(twice).substr((size_t{seed} * 1009 + offset) % period, size);
}

/// Returns false when the channel ended first.
bool WritePattern(Network::StreamSocket& channel, uint32_t seed, uint32_t size)
{
  std::minstd_rand random(seed);
  for (uint32_t offset = 0, count = 0; offset < size; offset += count)
  {
    count = std::min<size_t>(size - offset, random() % (2 << random() % LargestPieceBits));
    if (!Write(channel, Pattern(seed, offset, count)))
      return false;
  }
  return true;
}

/// Returns how many bytes came before the end.
uint32_t ReadPattern(Network::StreamSocket& channel, uint32_t seed)
{
  std::minstd_rand random(seed);
  uint32_t offset = 0;
  for (std::string piece; !(piece = Read(channel, 1 + random() % 30'000, random() % 2)).empty(); offset += piece.size())
    EXPECT_TRUE(piece == Pattern(seed, offset, piece.size())) << "channel " << seed << " at " << offset;
  return offset;
}

/// What the two ends of a channel do. It travels in the open request.
struct Plan
{
  enum Kind : uint32_t
  {
    Duplex,       ///< Both write, shut down and read to the end.
    OpenerCloses, ///< The opener writes and closes; the other end must get it all.
    OtherCloses,  ///< And the other way round.
    Abandoned,    ///< The opener closes at once on an end that writes.
    UntilStopped, ///< Both write, and read until the session stops.
  };

  void Run(Stream channel, bool isOpener) const
  {
    if (What == Duplex)
    {
      const std::jthread writer([&] {
        EXPECT_TRUE(WritePattern(*channel, Seed + isOpener, Size));
        channel->Shutdown();
      });
      EXPECT_EQ(ReadPattern(*channel, Seed + !isOpener), Size);
    }
    else if (What == UntilStopped)
    {
      const std::jthread writer([&] { WritePattern(*channel, Seed + isOpener, Size); });
      ReadPattern(*channel, Seed + !isOpener);
    }
    else if (What == Abandoned)
      WritePattern(*channel, Seed, isOpener ? 0 : Size);
    else if (isOpener == (What == OpenerCloses))
      EXPECT_TRUE(WritePattern(*channel, Seed, Size));
    else
      EXPECT_EQ(ReadPattern(*channel, Seed), Size);
  }

  Kind What;
  uint32_t Seed;
  uint32_t Size;
};

/// A session that follows the plans of its peer.
class Side
{
public:
  explicit Side(Stream stream)
  {
    OnOpen.Action = [this](Stream& channel, Common::ByteView data) {
      Common::ByteReader reader(data);
      const Plan plan{reader.Read<Plan::Kind>(), reader.Read<uint32_t>(), reader.Read<uint32_t>()};
      std::erase_if(Workers,
                    [](auto& done) { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
      Workers.push_back(std::async(std::launch::async, [this, plan, channel = std::move(channel)]() mutable {
        plan.Run(std::move(channel), false);
        Served += plan.What != Plan::UntilStopped;
      }));
    };
    Session = Network::CreateSession(std::move(stream), &OnOpen, {}, Network::CreateDefaultBufferAllocator());
  }

  /// Until the session has ended, the listener may add workers.
  ~Side() { Stop(); }

  void Stop() { Session->Stop(); }

  void Open(const Plan& plan)
  {
    const auto data = Common::Pack(plan.What, plan.Seed, plan.Size);
    Stream channel = Session->OpenChannel(data.data(), data.size(), plan.Seed % 4 == 0);
    EXPECT_TRUE(channel || plan.What == Plan::UntilStopped);
    if (channel)
      plan.Run(std::move(channel), true);
  }

  std::atomic<uint32_t> Served = 0;

private:
  OpenHandler OnOpen;
  std::list<std::future<void>> Workers;
  std::shared_ptr<Network::Session> Session;
};

std::pair<Stream, Stream> ConnectOverTcp()
{
  auto [near, far] = ConnectedPair();
  return {Network::CreateInterruptibleSocket(near.Release()), Network::CreateInterruptibleSocket(far.Release())};
}

std::pair<Stream, Stream> ConnectOverPipe()
{
  RawPeer far{Common::Descriptor()};
  Stream near = ConnectPipe(far);
  return {std::move(near), Network::CreateInterruptibleSocket(far.Release())};
}

void Exercise(std::pair<Stream, Stream> streams, int stopper)
{
  constexpr uint32_t churners = 4;
  constexpr uint32_t churns = 15;
  Side sides[] = {Side(std::move(streams.first)), Side(std::move(streams.second))};

  std::vector<std::jthread> users;
  for (uint32_t i = 0; i < SteadyChannels; ++i)
    users.emplace_back([&, i] { sides[i % 2].Open({Plan::Duplex, 2 * i, SteadySize}); });
  for (uint32_t i = 0; i < churners; ++i)
  {
    users.emplace_back([&, random = std::minstd_rand(std::random_device()())]() mutable {
      const auto below = [&](uint32_t limit) { return static_cast<uint32_t>(random() % limit); };
      for (uint32_t n = 0; n < churns; ++n)
        sides[below(2)].Open({Plan::Kind{below(Plan::UntilStopped)}, below(1 << 30), below(50'000)});
    });
  }
  users.clear();
  EXPECT_TRUE(Eventually([&] { return sides[0].Served + sides[1].Served == SteadyChannels + churners * churns; }));

  for (uint32_t i = 0; i < 8; ++i)
    users.emplace_back([&, i] { sides[i % 2].Open({Plan::UntilStopped, 2 * i, 5 * SteadySize}); });
  sides[stopper].Open({Plan::Duplex, 0, 1000});
  sides[stopper].Stop();
}

/// Whether it runs over a pipe, and which side stops it.
class Stress : public testing::TestWithParam<std::tuple<bool, int>>
{};

TEST_P(Stress, ChannelsCarryEveryByteWhileOthersComeAndGo)
{
  const auto [overPipe, stopper] = GetParam();
  const size_t descriptors = CountOpenDescriptors();
  Exercise(overPipe ? ConnectOverPipe() : ConnectOverTcp(), stopper);
  EXPECT_EQ(CountOpenDescriptors(), descriptors);
}

INSTANTIATE_TEST_SUITE_P(Session, Stress, testing::Combine(testing::Bool(), testing::Values(0, 1)));

} // namespace
} // namespace Testing
