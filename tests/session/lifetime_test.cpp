// How a session starts and ends, whom it tells, and that no peer can hold that up.
#include "session_fixture.h"

#include <network/errors.h>

#include <thread>

#include <sys/socket.h>

namespace Testing
{
namespace
{

using testing::ElementsAre;
using testing::HasSubstr;

/// More than the buffers of both ends of a connection hold.
constexpr size_t Flood = 32 << 20;

struct Recorder final : Network::SessionListener
{
  void OnSessionStarted(Network::Session*, std::shared_ptr<Network::Session> reference, uint32_t tag) override
  {
    Reference = std::move(reference);
    Log->push_back("started " + std::to_string(tag));
  }

  void OnSessionStopped(Network::Session*) override { Log->push_back("stopped"); }

  std::shared_ptr<Network::Session> Reference;
  std::vector<std::string>* Log = nullptr;
};

class Lifetime : public SessionTest
{
protected:
  void Start(Network::TaggedSessionListener listener = {})
  {
    // The allocator is the last thing that a session lets go of.
    const std::shared_ptr<void> witness(nullptr, [destroyed = Destroyed](void*) { destroyed->Set(); });
    SessionTest::Start(std::move(listener), std::make_unique<WatchedAllocator>([witness](uint64_t) {}));
  }

  /// The session went away by itself, with its threads and descriptors.
  void ExpectNothingLeft()
  {
    ASSERT_TRUE(Destroyed->Wait(PatienceMs));
    Peer.Close();
    EXPECT_TRUE(Eventually([&] { return CountThreads() <= Threads && CountOpenDescriptors() == Descriptors; }));
  }

private:
  const std::shared_ptr<Common::Event> Destroyed = std::make_shared<Common::Event>(true, false);
  // A sanitizer starts a thread of its own along with the first one of the process.
  const size_t Threads = (std::thread([] {}).join(), CountThreads());
  const size_t Descriptors = CountOpenDescriptors();
};

TEST_F(Lifetime, CallbacksHearOfTheLastChannelWhoeverClosesIt)
{
  Start();
  EmptyHandler removed;
  OnEmpty.Action = [&] { Session->RemoveOnEmptyCallback(&removed); };
  Session->AddOnEmptyCallback(&OnEmpty);
  Session->AddOnEmptyCallback(&removed);
  Session->AddOnEmptyCallback(&OnEmpty);

  const Stream first = Open();
  Session->OpenChannel(nullptr, 0, false).reset();
  EXPECT_EQ(OnEmpty.Calls, 0);
  Send("0500 04000000 51000000");
  EXPECT_TRUE(Eventually([&] { return OnEmpty.Calls == 2; }));

  Session->RemoveOnEmptyCallback(&OnEmpty);
  Session->OpenChannel(nullptr, 0, false).reset();
  EXPECT_EQ(OnEmpty.Calls, 3);
  Session->Stop();
  EXPECT_EQ(OnEmpty.Calls, 4);
  EXPECT_EQ(removed.Calls, 0);
}

TEST_F(Lifetime, ACallbackMayStopTheSession)
{
  Start();
  OnEmpty.Action = [&, stopping = false]() mutable {
    if (std::exchange(stopping, true))
      return;
    // This sends the receive thread for the callbacks too.
    Send("0200 04000000 52000000");
    Expect("0300 08000000 02000000 52000000");
    Session->Stop();
  };
  Session->AddOnEmptyCallback(&OnEmpty);
  Open().reset();
  ExpectLast("0100 00000000");
}

TEST_F(Lifetime, LastReferenceMayGoInACallback)
{
  Start();
  Stream channel = Open();
  OnEmpty.Action = [&] { std::exchange(channel, nullptr); };
  std::exchange(Session, nullptr)->AddOnEmptyCallback(&OnEmpty);
  Send("0500 04000000 51000000");
  ExpectLast("0100 00000000");
  ExpectNothingLeft();
}

TEST_F(Lifetime, LastReferenceMayGoWithAChannelThatTheListenerLeaves)
{
  OnOpen.Action = [&](Stream&, Common::ByteView) { Session.reset(); };
  Start();
  Send("0200 04000000 51000000");
  ExpectLast("0300 08000000 01000000 51000000  0500 04000000 01000000  0100 00000000");
  ExpectNothingLeft();
}

TEST_F(Lifetime, LastReferenceMayGoWithTheSessionListener)
{
  std::vector<std::string> log;
  auto recorder = std::make_shared<Recorder>();
  recorder->Log = &log;
  Start({std::move(recorder), 7});
  Session.reset();
  Settle();
  Send("0100 00000000");
  ExpectLast("");
  ExpectNothingLeft();
  EXPECT_THAT(log, ElementsAre("started 7", "stopped"));
}

TEST_F(Lifetime, CreationThrowsWithoutThreads)
{
  pthread_attr_t usual;
  pthread_attr_t impossible;
  pthread_getattr_default_np(&usual);
  pthread_attr_init(&impossible);
  pthread_attr_setstacksize(&impossible, size_t{1} << 60);
  pthread_setattr_default_np(&impossible);
  EXPECT_THAT(ThrownBy([&] { Start(); }), FailsWith(Network::NET_OUT_OF_MEMORY));
  pthread_setattr_default_np(&usual);

  EXPECT_THAT(TakeAssertions(), ElementsAre(HasSubstr("pthread_create failed")));
  ExpectNothingLeft();
}

TEST_F(Lifetime, APeerThatDoesNotReadHoldsUpNeitherReceivingNorStop)
{
  Start();
  const Stream channel = Open();
  auto written = std::async(std::launch::async, [&] { return Write(*channel, Common::Bytes(Flood)); });
  Expect("0600");
  EXPECT_TRUE(Session->SendNop());

  // The answer to this request has to wait behind the write.
  Send("0200 04000000 52000000  0600 06000000 51000000 'ok'");
  EXPECT_EQ(Read(*channel, 2), "ok");
  Session->Stop();
  EXPECT_FALSE(written.get());
}

TEST_F(Lifetime, WhatWasWrittenSurvivesAStopWhileThePeerKeepsSending)
{
  Start();
  Stream channel = Open();
  // The data fits into our end of the connection, but not into the peer's.
  const int large = 1 << 20;
  const int small = 32 << 10;
  setsockopt(channel->GetSocket()->GetHandle(), SOL_SOCKET, SO_SNDBUF, &large, sizeof large);
  setsockopt(Peer.Get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const Common::Bytes data(200'000);
  ASSERT_TRUE(Write(*channel, data));

  const auto stopped = Blocked([&] { Session->Stop(); });
  for (int i = 0; i < 100; ++i)
    Peer.Send(Hex("0700 04000000 00000000"));
  EXPECT_EQ(Peer.ReceiveToEnd().size(), 10 + data.size() + 6);
}

} // namespace
} // namespace Testing
