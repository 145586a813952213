// A channel as a stream, through all of its life.
#include "session_fixture.h"
#include "support/system_calls.h"

#include <sys/syscall.h>

namespace Testing
{
namespace
{

// Plays a scripted peer against a live session and checks what a channel's reader and writer see
// from opening to destruction. SetUp starts a session for each Channel test; the test then sends
// frames as hex text and compares the bytes that come back. A frame is a two-byte type, a
// four-byte length and a body, where data, shutdown and close begin with the sender's own channel
// number: 51 for the peer, 1 for the session's first channel. The allocator tests at the end need
// no session and check that recycled blocks come back zeroed.
class Channel : public SessionTest
{
  void SetUp() override { Start(); }
};

TEST_F(Channel, ReadsAcrossFramesAndIntoTwoBuffers)
{
  // The lengths count the four-byte channel number, so 07 carries three bytes and 04 none. The
  // empty frame in the middle must not look like the end of the stream.
  const Stream channel = Open();
  Send("0600 07000000 51000000 'abc'  0600 04000000 51000000  0600 0a000000 51000000 'defghi'"
       "0600 05000000 51000000 'j'");
  char first[3] = {};
  char second[4] = {};
  EXPECT_EQ(channel->Read(nullptr, 0, nullptr, 0, false), 0);
  // Without the last argument the read goes on across frames until both buffers are full: "ab" and
  // "c" come from the first frame, "de" from the third. The arrays have one spare zero byte as
  // terminator.
  EXPECT_EQ(channel->Read(first, 2, second, 3, false), 5);
  EXPECT_STREQ(first, "ab");
  EXPECT_STREQ(second, "cde");
  // With the last argument true, a read settles for what one block still has, so "fghi" comes
  // without the "j" behind it.
  EXPECT_EQ(Read(*channel, 99, true), "fghi");
  EXPECT_EQ(Read(*channel, 99, true), "j");
}

TEST_F(Channel, HoldsWritesAndShutdownBackUntilItIsAccepted)
{
  const Stream channel = Request();
  // Three pieces make one frame of length 4 + 3 = 7. The empty write below succeeds but leaves no
  // frame.
  EXPECT_TRUE(channel->Write("a", 1, "b", 1, "c", 1));
  EXPECT_TRUE(Write(*channel, ""));
  EXPECT_TRUE(Write(*channel, "d"));
  channel->Shutdown();
  EXPECT_FALSE(Write(*channel, "late"));
  Settle();

  // The reply names the peer's new number first and the requester's second. It releases the queue
  // in order, with the shutdown behind the data.
  Send("0300 08000000 51000000 01000000");
  Expect("0600 07000000 01000000 'abc'  0600 05000000 01000000 'd'  0400 04000000 01000000");
}

TEST_F(Channel, DestroyedWithQueuedWritesDeliversThemAfterTheReply)
{
  Stream channel = Request();
  Write(*channel, "abc");
  Session.reset();
  // The channel now holds the last reference to the session. Its destruction has to wait for the
  // reply, and the session's own end frame, type 1, follows the close.
  const auto destroyed = Blocked([&] { channel.reset(); });
  Send("0300 08000000 51000000 01000000");
  ExpectLast("0600 07000000 01000000 'abc'  0500 04000000 01000000  0100 00000000");
}

TEST_F(Channel, WaitsForTheReplyEndWithTheSession)
{
  Stream channel = Request();
  Write(*channel, "abc");
  // Two different waits hang on replies that never come: a destruction with data queued, and an
  // open whose last argument asks to wait. The end frame must free both, and the queued "abc" is
  // dropped.
  const auto destroyed = Blocked([&] { channel.reset(); });
  auto opened = Blocked([&] { return Session->OpenChannel(nullptr, 0, true); });
  Expect("0200 04000000 02000000");
  Send("0100 00000000");
  EXPECT_FALSE(opened.get());
  ExpectLast("");
}

TEST_F(Channel, ReceivesTheAnswerAfterItsOwnShutdown)
{
  const Stream channel = Open();
  channel->Shutdown();
  Expect("0400 04000000 01000000");
  // A shutdown ends one direction only, so "answer" still arrives. The peer's own shutdown then
  // ends the stream, and "late" behind it is not delivered.
  Send("0600 0a000000 51000000 'answer'  0400 04000000 51000000  0600 08000000 51000000 'late'");
  Settle();
  EXPECT_EQ(Read(*channel, 99), "answer");
}

TEST_F(Channel, StillWritesAfterThePeersShutdown)
{
  const Stream channel = Open();
  Send("0400 04000000 51000000");
  EXPECT_EQ(Read(*channel, 1), "");
  EXPECT_TRUE(Write(*channel, "a"));
  channel->Shutdown();
  Expect("0600 05000000 01000000 'a'  0400 04000000 01000000");
}

TEST_F(Channel, KeepsTheAnswerOfAPeerThatAcceptsAnswersAndClosesAtOnce)
{
  // Channel numbers count up from 1, so the loop variable doubles as the number that the reply
  // must name. Odd rounds open without waiting for the reply, even ones wait.
  for (uint32_t id = 1; id <= 1000; ++id)
  {
    auto answer = std::async(std::launch::async, [&] {
      const Stream channel = Session->OpenChannel(nullptr, 0, id % 2 == 0);
      return channel ? Read(*channel, 9) : "not opened";
    });
    // A channel that the peer has closed sends no close of its own, so requests are all that comes.
    const Common::Bytes request = Peer.Receive(10);
    ASSERT_EQ(request.at(0), 2);
    // Reply, data and close go out in one piece, so the channel may be closed before the opener
    // has begun to read. The close also frees the peer's number 51 for the next round.
    Peer.Send(Common::ByteWriter()
                .WriteBytes(Hex("0300 08000000 51000000"))
                .Write<uint32_t>(id)
                .WriteBytes(Hex("0600 06000000 51000000 'ok'  0500 04000000 51000000"))
                .View());
    ASSERT_EQ(answer.get(), "ok");
  }
}

TEST_F(Channel, BlockedReadReturnsWhatItHasWhenSomethingEndsIt)
{
  // The first four endings come from the peer or the connection, the others from this side. The
  // last destroys the channel under its reader.
  const std::function<void(Stream&)> ends[] = {
    [&](Stream&) { Send("0400 04000000 51000000"); },
    [&](Stream&) { Send("0500 04000000 51000000"); },
    [&](Stream&) { Send("0100 00000000"); },
    [&](Stream&) { Peer.Abort(); },
    [&](Stream&) { Session->Stop(); },
    [&](Stream&) { Session->InterruptRead(); },
    [&](Stream& channel) { EXPECT_TRUE(channel->InterruptRead()); },
    [&](Stream& channel) { channel.reset(); },
  };
  Common::Event released(false, false);
  for (const auto& end : ends)
  {
    SCOPED_TRACE(&end - ends);
    Start({}, std::make_unique<WatchedAllocator>([](uint64_t) {}, [&] { released.Set(); }));
    Stream channel = Open();
    // With no read waiting there is nothing to interrupt, hence false; the same call in the table
    // above finds a reader and returns true.
    EXPECT_FALSE(channel->InterruptRead());
    Send("0600 06000000 51000000 'ab'");
    // The reader takes the plain pointer because one ending empties `channel` while the read is
    // still running. It asks for 9 bytes and gets 2, so it has to wait.
    auto read = std::async(std::launch::async, [stream = channel.get()] { return Read(*stream, 9); });
    // The reader is inside the channel once it has used the block up.
    ASSERT_TRUE(released.Wait(PatienceMs));
    end(channel);
    EXPECT_EQ(read.get(), "ab");
  }
}

TEST_F(Channel, AnswersForTheSessionsStreamWhileThereIsOne)
{
  const Stream channel = Open();
  EXPECT_EQ(channel->QueryTransport(), Network::TRANSPORT_INTERRUPTIBLE);
  EXPECT_NE(channel->GetSocket(), nullptr);
  Session->Stop();
  EXPECT_FALSE(Write(*channel, "late"));
  EXPECT_EQ(channel->QueryTransport(), Network::TRANSPORT_NONE);
  EXPECT_EQ(channel->GetSocket(), nullptr);
}

TEST(DefaultBufferAllocator, HandsOutAReleasedBlockAsGoodAsNew)
{
  auto allocator = Network::CreateDefaultBufferAllocator();
  std::shared_ptr<Network::ChannelBuffer> buffer;
  for (const uint64_t size : {100'000, 100'000, 60'000, 100'000, 100'001, 10})
  {
    // The old block goes first, so that its memory is free for the next request. It was left full
    // of 0xFF with both offsets at the end, which would show if reuse did not reset them.
    buffer.reset();
    buffer = allocator->Allocate(size);
    EXPECT_EQ(buffer->AllocationSize, size + 48);
    EXPECT_EQ(buffer->Size, size);
    EXPECT_EQ(buffer->ReadOffset + buffer->WriteOffset, 0);
    EXPECT_TRUE(std::ranges::equal(Common::AsBytes(buffer->Payload(), size), Common::Bytes(size))) << size;
    std::fill_n(buffer->Payload(), size, 0xFF);
    buffer->ReadOffset = buffer->WriteOffset = size;
  }

  // A block still held must not be handed out twice. `buffer` then outlives the allocator, so a
  // block may be released after its allocator is gone.
  buffer = allocator->Allocate(100'000);
  EXPECT_NE(allocator->Allocate(100'000), buffer);
  allocator.reset();
}

TEST(DefaultBufferAllocator, HandsOutZerosWhereReleasedPagesWentBackToTheSystem)
{
  auto allocator = Network::CreateDefaultBufferAllocator();
  const auto expectZeros = [&](std::shared_ptr<Network::ChannelBuffer>& buffer, uint64_t size) {
    buffer = allocator->Allocate(size);
    const uint8_t* const payload = buffer->Payload();
    EXPECT_EQ(std::count(payload, payload + size, 0), size);
    std::fill_n(buffer->Payload(), size, 0xFF);
  };
  // Far more than it keeps, in blocks that begin and end inside pages: those released lie between held ones, and
  // new ones fill their holes.
  std::vector<std::shared_ptr<Network::ChannelBuffer>> buffers(1'000);
  for (size_t i = 0; i < buffers.size(); ++i)
    expectZeros(buffers[i], 16'400 + i % 7 * 1'000);
  for (size_t i = 0; i < buffers.size(); i += 2)
    buffers[i].reset();
  // The new sizes, 16,360 to 16,400, are no larger than any released block, the smallest of which
  // was 16,400, so each can fit into a hole.
  for (size_t i = 0; i < buffers.size(); i += 2)
    expectZeros(buffers[i], 16'400 - i % 5 * 10);

  buffers.assign(buffers.size(), nullptr);
  uint64_t size = 16'400;
  for (int round = 0; round < 3; ++round)
    for (auto& buffer : buffers)
    {
      // The assignment allocates before it lets the old block go, so from the second round on old
      // and new blocks overlap in time. Sizes jump about, starting with 16,400, 65,584 and 63,136.
      expectZeros(buffer, size);
      size = size * 3 % 50'000 + 16'384;
    }
}

TEST(DefaultBufferAllocator, SaysWhenTheSystemKeepsPagesThatItGivesBack)
{
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "the thread sanitizer unmaps its own shadow first, and stops when that fails";
#endif
  // Only the first munmap fails; later ones go through. The block and the allocator are both
  // temporaries of one statement, so they are gone before the assertions are read.
  const auto calls = Supervise(
    {SYS_munmap}, [] { Network::CreateDefaultBufferAllocator()->Allocate(4 << 20); },
    [](const Calls& calls) { return calls.size() == 1 ? ENOMEM : 0; });
  if (!calls)
    GTEST_SKIP() << NoSupervision;
  EXPECT_THAT(TakeAssertions(), testing::ElementsAre(testing::HasSubstr("munmap")));
}

} // namespace
} // namespace Testing
