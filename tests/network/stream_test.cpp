#include "transport_fixtures.h"

#include <support/trace_log.h>

#include <network/interruptible_socket.h>
#include <network/pipe.h>
#include <network/tcp_socket.h>

#include <atomic>
#include <csignal>
#include <random>
#include <thread>

#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>

namespace
{

using namespace Network;
using namespace Testing;
using Common::Bytes;
using testing::AllOf;
using testing::ElementsAre;

struct Connection
{
  std::unique_ptr<StreamSocket> Stream;
  RawPeer Peer;
};

Connection Connect(Transport transport)
{
  if (transport == TRANSPORT_TCP)
  {
    const Listener listener;
    return {std::make_unique<TCPSocket>(Address("127.0.0.1", listener.Port()), PatienceMs), listener.Accept()};
  }
  if (transport == TRANSPORT_INTERRUPTIBLE)
  {
    SocketPair pair = ConnectedPair();
    return {CreateInterruptibleSocket(pair.Near.Release()), std::move(pair.Far)};
  }
  const TempDir dir;
  const Listener listener = Listener::Local(dir / "pipe");
  Connection connection{CreatePipeSocket(ConnectToNamedPipe((dir / "pipe").c_str(), 0)), listener.Accept()};
  connection.Peer.Receive(sizeof(uint32_t));
  return connection;
}

std::string NameOf(const testing::TestParamInfo<Transport>& info)
{
  return info.param == TRANSPORT_TCP ? "Tcp" : info.param == TRANSPORT_PIPE ? "Pipe" : "Interruptible";
}

class AnyStream : public testing::TestWithParam<Transport>, protected Connection
{
protected:
  AnyStream() : Connection(Connect(GetParam())) {}
};

class StoppableStream : public AnyStream
{};

INSTANTIATE_TEST_SUITE_P(, AnyStream, testing::Values(TRANSPORT_TCP, TRANSPORT_INTERRUPTIBLE, TRANSPORT_PIPE), NameOf);
INSTANTIATE_TEST_SUITE_P(, StoppableStream, testing::Values(TRANSPORT_INTERRUPTIBLE, TRANSPORT_PIPE), NameOf);

TEST_P(AnyStream, GathersWritesAndSkipsEmptyBuffers)
{
  EXPECT_TRUE(Stream->Write("ab", 2, nullptr, 0, "c", 1));
  EXPECT_TRUE(Stream->Write(nullptr, 0, "de", 2, "f", 1));
  EXPECT_TRUE(Stream->Write("x", 0, "y", 0, nullptr, 0));
  Stream.reset();
  EXPECT_EQ(Peer.ReceiveToEnd(), Hex("'abcdef'"));
}

TEST_P(AnyStream, CarriesMoreThanTheSocketBuffersHoldBothWaysAtOnce)
{
  Bytes sent(FloodSize);
  std::mt19937 random;
  // A sparse mark is enough to show a piece out of place.
  for (size_t i = 0; i < sent.size(); i += 251)
    sent[i] = random();
  const size_t third = sent.size() / 3;

  auto echo = std::async(std::launch::async, [&] { return Peer.Send(Peer.Receive(sent.size())); });
  auto write = std::async(std::launch::async, [&] {
    return Stream->Write(&sent[0], third, &sent[third], third, &sent[2 * third], sent.size() - 2 * third);
  });
  Bytes received(sent.size());
  EXPECT_EQ(Stream->Read(&received[third], sent.size() - third, &received[0], third, false), sent.size());
  std::rotate(received.begin(), received.begin() + third, received.end());
  EXPECT_TRUE(write.get() && echo.get() && received == sent);
}

TEST_P(AnyStream, ReadsWhatHasComeUpToTheEnd)
{
  const bool exact = GetParam() == TRANSPORT_PIPE;
  Peer.Send(Hex("'abc'"));
  EXPECT_EQ(ReadText(*Stream, exact ? 3 : 10, true), "abc");

  Peer.Send(Hex("'last'"));
  Peer.Shutdown();
  EXPECT_EQ(ReadText(*Stream, 10), exact ? "" : "last");
  EXPECT_EQ(ReadText(*Stream, 1), "");
}

TEST_P(AnyStream, FailsWithoutASignalOnceThePeerIsGone)
{
  std::signal(SIGPIPE, SIG_DFL);
  Peer.Abort();
  EXPECT_EQ(ReadText(*Stream, 1), "");
  EXPECT_FALSE(WriteText(*Stream, "x"));
}

TEST_P(AnyStream, ShutdownEndsOnlyTheSendingDirection)
{
  WriteText(*Stream, "request");
  Stream->Shutdown();
  EXPECT_FALSE(WriteText(*Stream, "more"));
  EXPECT_EQ(Peer.Receive(7), Hex("'request'"));
  // A pipe shows its peer no end.
  if (GetParam() == TRANSPORT_PIPE)
    return;

  EXPECT_EQ(Peer.ReceiveToEnd(), Bytes());
  Peer.Send(Hex("'answer'"));
  EXPECT_EQ(ReadText(*Stream, 6), "answer");
}

TEST_P(AnyStream, SerializeHandsTheLiveConnectionOn)
{
  EXPECT_EQ(Stream->QueryTransport(), GetParam());
  Bytes record = Hex("'stale'");
  std::unique_ptr<SocketDescriptor> descriptor;
  Stream->Serialize(record, descriptor);
  EXPECT_EQ(record, Hex(GetParam() == TRANSPORT_TCP ? "00" : GetParam() == TRANSPORT_PIPE ? "04" : "02"));
  EXPECT_TRUE(fcntl(descriptor->GetAsInt(), F_GETFD) & FD_CLOEXEC);
  EXPECT_FALSE(WriteText(*Stream, "x"));
  EXPECT_EQ(ReadText(*Stream, 1), "");

  auto heir = CreateInterruptibleSocket(descriptor->Release());
  Stream->Serialize(record, descriptor);
  EXPECT_FALSE(descriptor->IsValid());
  Stream.reset();

  EXPECT_TRUE(WriteText(*heir, "alive"));
  heir->Serialize(record, descriptor);
  descriptor.reset();
  EXPECT_EQ(Peer.ReceiveToEnd(), Hex("'alive'"));
}

TEST_P(StoppableStream, InterruptEndsABlockedReadAndABlockedWrite)
{
  const TraceLog log;
  Peer.Send(Hex("'part'"));
  auto read = StartBlocking([&] { return ReadText(*Stream, 10); });
  auto write = StartBlocking([&] { return WriteText(*Stream, std::string(FloodSize, 'x')); });
  Peer.Receive(1);

  EXPECT_TRUE(Stream->InterruptRead());
  EXPECT_EQ(read.get(), "");
  EXPECT_FALSE(write.get());
  EXPECT_THAT(log.Records(), ElementsAre());
}

TEST_P(StoppableStream, AnEarlyInterruptEndsExactlyOneWait)
{
  Stream->InterruptRead();
  Stream->InterruptRead();
  EXPECT_EQ(ReadText(*Stream, 1), "");

  auto read = StartBlocking([&] { return ReadText(*Stream, 4); });
  Peer.Send(Hex("'data'"));
  EXPECT_EQ(read.get(), "data");
}

TEST_P(StoppableStream, SurvivesASignal)
{
  static std::atomic<bool> handled;
  handled = false;
  std::signal(SIGUSR1, [](int) { handled = true; });

  pid_t reader = 0;
  auto read = StartBlocking([&] { return ReadText(*Stream, 4); }, &reader);
  tgkill(getpid(), reader, SIGUSR1);
  EXPECT_TRUE(Eventually([] { return handled.load(); }));
  Peer.Send(Hex("'data'"));
  EXPECT_EQ(read.get(), "data");
}

TEST_P(StoppableStream, ExitWaitsUntilItIsDestroyed)
{
  const auto exitWhileAThreadHoldsIt = [&] {
    std::thread([stream = std::move(Stream), main = getpid()]() mutable {
      static_cast<void>(Eventually([&] { return IsSleeping(main); }));
      std::fputs("destroying", stderr);
      stream.reset();
      pause();
    }).detach();
    std::exit(0);
  };
  EXPECT_EXIT(exitWhileAThreadHoldsIt(), testing::ExitedWithCode(0), "destroying");
}

TEST(InterruptibleSocket, ReadsWaitingDataDespiteAnInterrupt)
{
  const Connection connection = Connect(TRANSPORT_INTERRUPTIBLE);
  connection.Peer.Send(Hex("'ab'"));
  EXPECT_EQ(ReadText(*connection.Stream, 1), "a");
  connection.Stream->InterruptRead();
  EXPECT_EQ(ReadText(*connection.Stream, 1), "b");
  EXPECT_EQ(ReadText(*connection.Stream, 1), "");

  // Also once a read took less than it had room for, after which the socket waits before it receives.
  const auto arrived = [descriptor = connection.Stream->GetSocket()->GetHandle()](int size) {
    return Eventually([&] {
      int waiting = 0;
      return ioctl(descriptor, FIONREAD, &waiting) == 0 && waiting == size;
    });
  };
  connection.Peer.Send(Hex("'cd'"));
  ASSERT_TRUE(arrived(2));
  EXPECT_EQ(ReadText(*connection.Stream, 10, true), "cd");
  connection.Peer.Send(Hex("'ef'"));
  ASSERT_TRUE(arrived(2));
  connection.Stream->InterruptRead();
  EXPECT_EQ(ReadText(*connection.Stream, 1), "e");
  EXPECT_EQ(ReadText(*connection.Stream, 1), "f");
  EXPECT_EQ(ReadText(*connection.Stream, 1), "");
}

TEST(InterruptibleSocket, TracesABrokenConnectionAndKeepsWhatHadCome)
{
  const TraceLog log;
  Connection connection = Connect(TRANSPORT_INTERRUPTIBLE);
  connection.Peer.Send(Hex("'last'"));
  connection.Peer.Abort();
  EXPECT_EQ(ReadText(*connection.Stream, 10), "last");
  EXPECT_FALSE(WriteText(*connection.Stream, "x"));
  EXPECT_THAT(log.Records(),
              ElementsAre(TraceRecord{1, 3, 0, "recv() failed."}, TraceRecord{1, 3, 0, "send() failed."}));
}

TEST(InterruptibleSocket, AChildForkedWhileAnotherThreadReadsLeavesByExit)
{
  Connection connection = Connect(TRANSPORT_INTERRUPTIBLE);
  std::atomic<pid_t> reading = 0;
  std::jthread reader([&] {
    reading = gettid();
    EXPECT_EQ(ReadText(*connection.Stream, 1), "x");
  });
  // Only once it waits in the kernel: a thread that is still starting may hold a lock of the address sanitizer's,
  // whose leak check at the child's exit would then wait for ever.
  ASSERT_TRUE(Eventually([&] { return reading != 0 && IsSleeping(reading); }));
  // The child's copy of the stream is never destroyed, and no thread of the child could be inside it.
  const ForkTally tally = ForkWhileBusy(
    0, [] {}, [] { return 0; }, 3, std::chrono::seconds(5));
  EXPECT_EQ(tally.Hangs, 0);
  EXPECT_EQ(tally.Failures, 0);
  connection.Peer.Send(Hex("'x'"));
}

TEST(InterruptibleSocket, LeavesTheDescriptorToTheCallerWhenItCannotBeMade)
{
  const SocketPair pair = ConnectedPair();
  const size_t before = CountOpenDescriptors();
  Common::Error error;
  WithFewDescriptors(1, [&] { error = ThrownBy([&] { CreateInterruptibleSocket(pair.Near.Get()); }); });
  EXPECT_THAT(error, AllOf(FailsWith(0x3042E), RaisedAt("SocketStopper"), Because(EMFILE)));
  EXPECT_EQ(CountOpenDescriptors(), before);
}

TEST(StreamOptions, ReachTheSocket)
{
  for (const Transport transport : {TRANSPORT_TCP, TRANSPORT_INTERRUPTIBLE})
  {
    const Connection connection = Connect(transport);
    const int handle = connection.Stream->GetSocket()->GetHandle();
    const bool initially = transport == TRANSPORT_INTERRUPTIBLE;
    EXPECT_EQ(OptionOf(handle, IPPROTO_TCP, TCP_NODELAY), initially);
    EXPECT_TRUE(connection.Stream->SetNoDelay(!initially) && connection.Stream->SetKeepAlive());
    EXPECT_EQ(OptionOf(handle, IPPROTO_TCP, TCP_NODELAY), !initially);
    EXPECT_EQ(OptionOf(handle, SOL_SOCKET, SO_KEEPALIVE), 1);
  }
}

TEST(TCPSocket, ARefusedConnectLeavesNoDescriptor)
{
  // A port in use by a client is sure to have no listener.
  const SocketPair pair = ConnectedPair();
  SocketAddress refusing{.Length = sizeof(sockaddr_in)};
  getsockname(pair.Near.Get(), &refusing.Storage.Any, &refusing.Length);

  const size_t before = CountOpenDescriptors();
  for (const uint32_t timeout : {0u, PatienceMs})
  {
    TCPSocket socket({}, timeout);
    EXPECT_FALSE(socket.Connect(refusing, timeout));
    EXPECT_FALSE(socket.SetNoDelay(true));
    EXPECT_EQ(CountOpenDescriptors(), before);
  }
}

TEST(TCPSocket, GivesUpOnASilentListener)
{
  // A listener with a full queue drops further requests.
  const Listener listener;
  listen(listener.Get(), 0);
  const SocketAddress address = Address("127.0.0.1", listener.Port());
  const TCPSocket queued(address, 0);
  ASSERT_NE(queued.GetHandle(), INVALID_SOCKET);
  pollfd full{listener.Get(), POLLIN, 0};
  ASSERT_EQ(poll(&full, 1, PatienceMs), 1);

  EXPECT_EQ(TCPSocket(address, 20).GetHandle(), INVALID_SOCKET);
}

} // namespace
