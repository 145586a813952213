// The frames that a session sends, and what it makes of those that it receives.
#include "session_fixture.h"
#include "support/trace_log.h"

#include <network/errors.h>

namespace Testing
{
namespace
{

using testing::ElementsAre;
using testing::HasSubstr;

// Checks the wire format byte for byte, in both directions, and how a session reacts to frames
// that are wrong, late, oversized or incomplete. Each test starts a session, scripts the peer with
// Send, and compares the replies with Expect, or with ExpectLast where the connection must end.
// Handlers and allocators are set up before Start, since frames are handled on the session's
// receive thread. LargeFrame repeats one test over TCP, a pipe and a wrapped pipe, as each learns
// differently how much has arrived.
class Protocol : public SessionTest
{};

TEST_F(Protocol, SendsEveryKindOfFrame)
{
  Start();
  Stream channel = Session->OpenChannel("0123456789", 10, false);
  Expect("0200 0e000000 01000000 '0123456789'");
  // The nop gets no answer. The peer's channel 52 is accepted as number 2 and closed at once,
  // because no listener action takes it.
  Send("0300 08000000 51000000 01000000  0700 04000000 00000000  0200 04000000 52000000");
  Expect("0300 08000000 02000000 52000000  0500 04000000 02000000");

  EXPECT_TRUE(channel->Write("a", 1, "bc", 2, "def", 3));
  // Null pointers are fine where the size is 0; the frame carries just the "g".
  EXPECT_TRUE(channel->Write(nullptr, 0, nullptr, 0, "g", 1));
  EXPECT_TRUE(Session->SendNop());
  channel->Shutdown();
  // Repeating Shutdown or Stop adds no second frame: the expected bytes hold one type 4 and one
  // type 1.
  channel->Shutdown();
  EXPECT_FALSE(Write(*channel, "late"));
  channel.reset();
  Session->Stop();
  Session->Stop();
  EXPECT_FALSE(Session->SendNop());
  EXPECT_FALSE(Session->OpenChannel(nullptr, 0, false));
  ExpectLast("0600 0a000000 01000000 'abcdef'  0600 05000000 01000000 'g'  0700 04000000 00000000"
             "0400 04000000 01000000  0500 04000000 01000000  0100 00000000");
}

TEST_F(Protocol, HandsThePeersChannelsToTheListener)
{
  std::promise<Stream> taken;
  // The write from inside the callback must follow the reply, or the peer would get data for a
  // channel it does not know yet. Moving the stream out keeps the channel open after the callback
  // returns.
  OnOpen.Action = [&](Stream& channel, Common::ByteView data) {
    EXPECT_TRUE(Write(*channel, data));
    taken.set_value(std::move(channel));
  };
  Start();
  const std::string data = "'" + std::string(252, 'x') + "'";
  // The body is 4 + 252 = 256 bytes, written 00010000, the largest that an open may have. The data
  // frame follows at once, without waiting for the reply.
  Send("0200 00010000 07000000" + data + "0600 06000000 07000000 'hi'");
  Expect("0300 08000000 01000000 07000000  0600 00010000 01000000" + data);
  EXPECT_EQ(Read(*taken.get_future().get(), 2), "hi");
}

TEST_F(Protocol, ClosesOnAMalformedFrame)
{
  // The second text is a part of the expected assertion. The frames build on the state set up
  // below: the peer's 51 is bound to channel 1, and channel 2 still waits for its reply. So
  // opening 51 again is a duplicate, a reply for channel 1 is a second one, and a reply that gives
  // 51 to channel 2 reuses a bound number. Length 0101 is 257, one over the limit, and is refused
  // by the header alone.
  const std::pair<const char*, const char*> cases[] = {
    {"0000 01000000 00", "Invalid packet type."},
    {"0800 01000000 00", "Invalid packet type."},
    {"0700 00000000", "data && size"},
    {"0200 01010000", "header.Length <= sizeof(buffer)"},
    {"0600 03000000", "size >= ChannelBuffer::PREFIX_SIZE"},
    {"0200 03000000 520000", "size >= sizeof(ChannelID)"},
    {"0200 04000000 00000000", ": id,"},
    {"0200 04000000 51000000", "Channels ID logic broken"},
    {"0300 04000000 52000000", "size == 2 * sizeof(ChannelID)"},
    {"0300 09000000 52000000 02000000 00", "size == 2 * sizeof(ChannelID)"},
    {"0300 08000000 00000000 02000000", "id && remoteId"},
    {"0300 08000000 52000000 00000000", "id && remoteId"},
    {"0300 08000000 51000000 02000000", "p.second"},
    {"0300 08000000 52000000 01000000", "!RemoteId"},
    {"0400 01000000 51", "size == sizeof(ChannelID)"},
    {"0400 04000000 00000000", ": id,"},
    {"0500 05000000 51000000 00", "size == sizeof(ChannelID)"},
    {"0500 04000000 00000000", ": id,"},
  };
  for (const auto& [frame, assertion] : cases)
  {
    SCOPED_TRACE(frame);
    Start();
    const Stream open = Open();
    const Stream unanswered = Session->OpenChannel(nullptr, 0, false);
    // Good data just ahead of the bad frame must still reach its reader after the session has
    // closed.
    Send(std::string("0600 06000000 51000000 'ok'") + frame);

    // The request for channel 2 is the last thing sent; no end frame follows it after a malformed
    // frame.
    ExpectLast("0200 04000000 02000000");
    EXPECT_FALSE(Session->SendNop());
    EXPECT_EQ(Read(*open, 9), "ok");
    EXPECT_EQ(Read(*unanswered, 9), "");
    EXPECT_THAT(TakeAssertions(), ElementsAre(HasSubstr(assertion)));
  }
}

TEST_F(Protocol, IgnoresFramesForChannelsThatAreGone)
{
  Start();
  // Nothing is queued, so dropping the unanswered channel sends its close at once instead of
  // waiting for the reply.
  Request().reset();
  Expect("0500 04000000 01000000");
  // Three of these frames concern a channel closed on this side, and 52 was never opened. None of
  // them may end the session.
  Send("0300 08000000 51000000 01000000  0600 07000000 51000000 'abc'  0400 04000000 51000000  0500 04000000 52000000");

  // The late reply has not bound the peer's number.
  Send("0200 04000000 51000000");
  Expect("0300 08000000 02000000 51000000");
}

TEST_F(Protocol, RefusesWhatDoesNotFitAFrameAndSendsNothing)
{
  Start();
  const std::string data(253, 'x');
  // 4 + 253 = 257 bytes is one too many. The refused call uses up no number: the reply further
  // down still addresses channel 1.
  EXPECT_FALSE(Session->OpenChannel(data.data(), data.size(), false));

  const Stream channel = Request();
  const auto expectRefusal = [&] {
    // With the four bytes of the channel number, the first size reaches 2^32, which the length
    // field cannot hold. The second call gets to the same 0xFFFFFFFC only as a sum of its pieces.
    // In the third, the two halves add up to 2^64 and wrap to 0, so a plain sum would look like 1.
    // The buffers are far shorter than claimed, so the refusal must come before any byte is read.
    EXPECT_FALSE(channel->Write("", 0xFFFFFFFC, nullptr, 0, nullptr, 0));
    EXPECT_FALSE(channel->Write("", 0x7FFFFFFE, "", 0x7FFFFFFD, "", 1));
    EXPECT_FALSE(channel->Write("", 1ULL << 63, "", 1ULL << 63, "x", 1));
  };
  // Checked once while writes are queued for the reply and again when they would go straight out.
  expectRefusal();
  Send("0300 08000000 51000000 01000000");
  Settle();
  expectRefusal();
  EXPECT_TRUE(Write(*channel, "ok"));
  Expect("0600 06000000 01000000 'ok'");
}

TEST_F(Protocol, TakesMemoryForWhatArrivesAndNotForWhatIsAnnounced)
{
  std::atomic<uint64_t> allocated = 0;
  // The sum only grows, as releases are not subtracted, so the limit below covers everything ever
  // requested. It is atomic because the session allocates on another thread.
  Start({}, std::make_unique<WatchedAllocator>([&](uint64_t size) { allocated += size; }));
  const Stream channel = Open();

  std::string data(5'000'003, 0);
  // The period of 251 does not line up with power-of-two block sizes, so lost or swapped blocks
  // change the result.
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(i % 251);
  // 0x4c4b47 is 5,000,007: the data and the channel number. The later frame announces almost 4 GiB
  // but brings nine bytes before the peer stops sending, and the reader still gets those nine.
  Send("0600 474b4c00 51000000");
  Peer.Send(Common::AsBytes(data));
  Send("0600 ffffffff 51000000 'cut short'");
  Peer.Shutdown();

  EXPECT_TRUE(Read(*channel, data.size()) == data);
  EXPECT_EQ(Read(*channel, 99), "cut short");
  EXPECT_LT(allocated, data.size() + (16 << 20));
}

/// A pipe of the caller's, with nothing but the exact reads of the interface.
class ExactPipe final : public Network::Pipe
{
public:
  // Takes over the inner pipe and forwards every call unchanged. The session sees this class
  // instead of the inner one, so whatever more the inner pipe can do stays out of its reach.
  explicit ExactPipe(std::unique_ptr<Network::Pipe> inner) : Inner(std::move(inner)) {}

  bool Write(const void* data, uint64_t size) override { return Inner->Write(data, size); }
  bool SendObject(uint32_t type, const void* data, uint64_t size) override
  {
    return Inner->SendObject(type, data, size);
  }
  uint64_t Read(void* data, uint64_t size) override { return Inner->Read(data, size); }
  bool ReceiveObject(uint32_t type, void* data, uint64_t size) override
  {
    return Inner->ReceiveObject(type, data, size);
  }
  bool Interrupt() override { return Inner->Interrupt(); }
  void Close() override { Inner->Close(); }
  void Release(Common::Bytes& record, std::unique_ptr<Network::SocketDescriptor>& descriptor) override
  {
    Inner->Release(record, descriptor);
  }

private:
  const std::unique_ptr<Network::Pipe> Inner;
};

// NameOf uses these values as indexes, so its list must keep the same order.
enum class Transport
{
  Tcp,
  Pipe,
  CallersPipe,
};

class LargeFrame : public SessionTest, public testing::WithParamInterface<Transport>
{};

TEST_P(LargeFrame, ReachesItsReaderAsItArrives)
{
  if (GetParam() == Transport::Tcp)
    Start();
  else
    StartOn(ConnectPipe(Peer, [&](std::unique_ptr<Network::Pipe> pipe) -> std::unique_ptr<Network::Pipe> {
      return GetParam() == Transport::Pipe ? std::move(pipe) : std::make_unique<ExactPipe>(std::move(pipe));
    }));
  // Only a frame's end tells a caller's pipe how much it may ask for without waiting for ever.
  const Stream channel = Open();

  std::string data(100'000, 0);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(i % 251);
  constexpr size_t sent = 50'000;
  // 0x0186a4 is 100,004, the whole frame, but only half of its data follows for now.
  Send("0600 a4860100 51000000");
  Peer.Send(Common::AsBytes(data).first(sent));

  // Reads of a caller's pipe wait until all that they ask has come, so they ask for a little at a time.
  const size_t expected = GetParam() == Transport::CallersPipe ? 1 : sent;
  auto arrived = std::async(std::launch::async, [&] {
    std::string received;
    // Pieces are collected until enough has come; an empty one means the stream has ended and
    // stops the loop.
    for (std::string piece; received.size() < expected && !(piece = Read(*channel, data.size(), true)).empty();)
      received += piece;
    return received;
  });
  // A reader that waits for the rest gets it here, but too late.
  const bool inTime = arrived.wait_for(std::chrono::milliseconds(PatienceMs)) == std::future_status::ready;
  // The rest is sent before the result is checked, so that a reader stuck waiting for the whole
  // frame can finish and the test fails instead of hanging. The shutdown lets the final read,
  // which asks for more than is left, return.
  Peer.Send(Common::AsBytes(data).subspan(sent));
  Send("0400 04000000 51000000");
  EXPECT_TRUE(inTime);

  const std::string first = arrived.get();
  EXPECT_GE(first.size(), expected);
  EXPECT_LE(first.size(), sent);
  // The block stays with the reader until its frame is complete, so the end comes only after all of it.
  EXPECT_TRUE(first + Read(*channel, data.size()) == data);
}

std::string NameOf(const testing::TestParamInfo<Transport>& info)
{
  const char* const names[] = {"Tcp", "Pipe", "CallersPipe"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(, LargeFrame, testing::Values(Transport::Tcp, Transport::Pipe, Transport::CallersPipe),
                         NameOf);

TEST_F(Protocol, TracesAFailureOnTheReceiveThreadAndCloses)
{
  // The log must exist before the sessions start, to catch what their receive threads trace.
  const TraceLog log;
  Start({}, std::make_unique<WatchedAllocator>([](uint64_t) { throw std::bad_alloc(); }));
  // The header alone is enough to make the session allocate, and the allocator throws.
  Send("0600 05000000");
  ExpectLast("");

  // This failure comes from the listener. The reply has already gone out by then, and the channel
  // left behind is closed before the connection ends.
  OnOpen.Action = [](Stream&, Common::ByteView) { throw Common::Error(0x1234, Common::ErrorLocation{}); };
  Start();
  Send("0200 04000000 51000000");
  ExpectLast("0300 08000000 01000000 51000000  0500 04000000 01000000");

  // The errors appear in the order of the two sessions: std::bad_alloc is turned into a network
  // error, while the listener's own code is kept.
  EXPECT_THAT(log.Errors(),
              ElementsAre(AllOf(FailsWith(Network::NET_OUT_OF_MEMORY), RaisedAt("ReceiveLoop")), FailsWith(0x1234)));
  EXPECT_THAT(log.Records(), Each(testing::Field(&TraceRecord::Level, 3)));
}

} // namespace
} // namespace Testing
