#include "transport_fixtures.h"

#include <support/trace_log.h>

#include <network/multiplexer.h>

#include <thread>

namespace
{

using namespace Network;
using namespace Testing;
using testing::AllOf;
using testing::ElementsAre;

/// Each Ring makes it readable for one event.
class Bell final : public Socket
{
public:
  Bell() : Bell(ConnectedPair()) {}

  void Ring() { Rope.Send(Hex("00")); }

  void OnEvent() override
  {
    uint8_t byte = 0;
    EXPECT_EQ(recv(GetHandle(), &byte, 1, MSG_DONTWAIT), 1);
    Reaction();
    ++Events;
  }

  [[nodiscard]] bool Reaches(int events) const
  {
    return Eventually([&] { return Events == events; });
  }

  std::function<void()> Reaction = [] {};
  std::atomic<int> Events = 0;

private:
  explicit Bell(SocketPair pair) : Rope(std::move(pair.Far)) { SocketHandle = std::move(pair.Near); }

  const RawPeer Rope;
};

class Ticker final : public AsyncMultiplexer
{
public:
  ~Ticker() override { Suspend(); }

  std::atomic<int> Ticks = 0;
  int Repeats = 0;

private:
  void OnTimer() override
  {
    if (Ticks++ < Repeats)
      SetTimer(1);
  }
};

void AwaitReadable(const Socket& socket)
{
  pollfd entry{static_cast<int>(socket.GetHandle()), POLLIN, 0};
  ASSERT_EQ(poll(&entry, 1, PatienceMs), 1);
}

TEST(Multiplexer, HandlesOneThingPerWait)
{
  Multiplexer multiplexer;
  EXPECT_EQ(multiplexer.Wait(), 0x40015u);

  Bell first, second;
  for (Bell* bell : {&first, &second, &first})
    multiplexer.Add(bell);
  for (Bell* bell : {&first, &second})
  {
    bell->Ring();
    AwaitReadable(*bell);
  }
  multiplexer.StartTimer(0);
  multiplexer.RequestStop();

  EXPECT_EQ(multiplexer.Wait(), 0x4000Fu);
  multiplexer.CancelStop();
  EXPECT_EQ(multiplexer.Wait(), 0x40016u);
  EXPECT_EQ(multiplexer.Wait(), 0u);
  EXPECT_THAT((std::vector<int>{first.Events, second.Events}), ElementsAre(0, 1));
  EXPECT_EQ(multiplexer.Wait(), 0u);
  EXPECT_EQ(first.Events, 1);
}

TEST(AsyncMultiplexer, RunsItsThreadOnlyWithSocketsAndOutsideSuspensions)
{
  Bell bell, closed;
  closed.Close();
  Ticker multiplexer;
  multiplexer.AddSocket(&bell);
  const size_t running = CountThreads();
  const auto isStopped = [&] { return Eventually([&] { return CountThreads() == running - 1; }); };

  multiplexer.Suspend();
  multiplexer.Suspend();
  bell.Ring();
  multiplexer.Resume();
  EXPECT_TRUE(isStopped());
  EXPECT_EQ(bell.Events, 0);
  multiplexer.Resume();
  EXPECT_TRUE(bell.Reaches(1));

  multiplexer.RemoveAll();
  multiplexer.AddSocket(&closed);
  bell.Ring();
  EXPECT_TRUE(isStopped());
  EXPECT_EQ(bell.Events, 1);
  multiplexer.AddSocket(&bell);
  EXPECT_TRUE(bell.Reaches(2));
}

TEST(AsyncMultiplexer, TimerFiresOnceForEachArming)
{
  Bell bell;
  Ticker multiplexer;
  multiplexer.Repeats = 2;
  multiplexer.AddSocket(&bell);
  multiplexer.SetTimer(0xFFFFFFFF);
  bell.Ring();
  EXPECT_TRUE(bell.Reaches(1));
  EXPECT_EQ(multiplexer.Ticks, 0);

  multiplexer.SetTimer(0);
  EXPECT_TRUE(Eventually([&] { return multiplexer.Ticks >= 3; }));
  bell.Ring();
  EXPECT_TRUE(bell.Reaches(2));
  EXPECT_EQ(multiplexer.Ticks, 3);
}

TEST(AsyncMultiplexer, TakesChangesFromItsOwnThreadAndOthersAtOnce)
{
  constexpr int rounds = 50;
  Bell bells[3], addedInside;
  Ticker multiplexer;
  bells[0].Reaction = [&] { multiplexer.AddSocket(&addedInside); };

  std::vector<std::jthread> changers;
  for (Bell& bell : bells)
  {
    changers.emplace_back([&] {
      for (int i = 0; i < rounds; ++i)
      {
        multiplexer.AddSocket(&bell);
        bell.Ring();
        multiplexer.SetTimer(i % 2);
      }
    });
  }
  addedInside.Ring();
  for (const Bell& bell : bells)
    EXPECT_TRUE(bell.Reaches(rounds));
  EXPECT_TRUE(addedInside.Reaches(1));
}

TEST(AsyncMultiplexer, TracesWhatEscapesAndRestartsAtTheNextChange)
{
  const TraceLog log;
  Bell bell;
  Ticker multiplexer;
  const auto fail = [&](std::function<void()> reaction) {
    const size_t before = log.Errors().size();
    bell.Reaction = reaction;
    multiplexer.AddSocket(&bell);
    bell.Ring();
    EXPECT_TRUE(Eventually([&] { return log.Errors().size() > before; }));
  };
  fail([] { throw Common::Error(77, Common::ErrorLocation()); });
  fail([] { throw std::bad_alloc(); });

  const auto endedBy = [](uint32_t code) {
    return AllOf(FailsWith(0x30002), RaisedAt("ThreadRoutine"), Because(FailsWith(code)));
  };
  EXPECT_THAT(log.Errors(), ElementsAre(endedBy(77), endedBy(Common::OUT_OF_MEMORY_ERROR)));
  EXPECT_EQ(log.Records().at(0).Level, 3);
}

TEST(AsyncMultiplexer, StopsEvenWhenItGotNoWakeUpDescriptor)
{
  Bell bell;
  std::optional<Ticker> multiplexer;
  WithFewDescriptors(0, [&] { multiplexer.emplace(); });
  std::atomic<pid_t> thread = 0;
  bell.Reaction = [&] { thread = gettid(); };
  multiplexer->AddSocket(&bell);
  bell.Ring();
  EXPECT_TRUE(Eventually([&] { return IsSleeping(thread); }));
  multiplexer.reset();
}

} // namespace
