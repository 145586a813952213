#include "transport_fixtures.h"

#include <support/sandbox.h>

#include <network/errors.h>
#include <network/pipe.h>

#include <cstring>

namespace
{

using namespace Network;
using namespace Testing;
using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;

/// A one-byte message with room for an ancillary one, built with the system's own macros.
struct RawObject
{
  explicit RawObject(size_t size) { Message.msg_controllen = CMSG_SPACE(size); }
  cmsghdr* Header() { return CMSG_FIRSTHDR(&Message); }

  uint8_t Byte = 0;
  iovec Vector{&Byte, 1};
  alignas(cmsghdr) uint8_t Ancillary[CMSG_SPACE(64)] = {};
  msghdr Message{nullptr, 0, &Vector, 1, Ancillary, 0, 0};
};

class LocalPipe : public testing::Test
{
protected:
  LocalPipe() { EXPECT_EQ(Peer.Receive(4), Hex("04030201")); }

  void PeerSends(int type, const void* data, size_t size)
  {
    RawObject object(size);
    object.Header()->cmsg_len = CMSG_LEN(size);
    object.Header()->cmsg_level = SOL_SOCKET;
    object.Header()->cmsg_type = type;
    std::memcpy(CMSG_DATA(object.Header()), data, size);
    ASSERT_EQ(sendmsg(Peer.Get(), &object.Message, 0), 1);
  }

  template <typename T>
  T PeerReceives(int type)
  {
    RawObject object(sizeof(T));
    object.Byte = 0xFF;
    EXPECT_EQ(recvmsg(Peer.Get(), &object.Message, 0), 1);
    EXPECT_EQ(object.Byte, 0);
    T value{};
    const cmsghdr* header = object.Header();
    if (header && header->cmsg_type == type && header->cmsg_len == CMSG_LEN(sizeof value))
      std::memcpy(&value, CMSG_DATA(header), sizeof value);
    return value;
  }

  const TempDir Dir;
  const Listener Agent = Listener::Local(Dir / "pipe");
  const std::unique_ptr<Pipe> Client = ConnectToNamedPipe((Dir / "pipe").c_str(), 0x01020304);
  RawPeer Peer = Agent.Accept();
  /// Its near end is the descriptor that travels.
  const SocketPair Cargo = ConnectedPair();
  const int Sent = Cargo.Near.Get();
};

TEST(ConnectToNamedPipe, LooksUnderVarRunAndSaysWhatFailed)
{
  RUN_IN_SANDBOX();
  const auto failure = [](const std::string& name) { return ThrownBy([&] { ConnectToNamedPipe(name.c_str(), 7); }); };
  const std::string longest(98, 'n');
  const Listener agent = Listener::Local("/var/run/" + longest);
  const size_t before = CountOpenDescriptors();

  EXPECT_THAT(failure(longest), Succeeds());
  EXPECT_EQ(agent.Accept().ReceiveToEnd(), Hex("07000000"));
  EXPECT_THAT(failure(longest + 'n'),
              AllOf(FailsWith(PIPE_OPEN_FAILED), HasParam("pipeName", "/var/run/" + longest + 'n')));
  EXPECT_THAT(failure("nobody"), AllOf(FailsWith(PIPE_CONNECT_FAILED), RaisedAt("ConnectToNamedPipe"),
                                       HasParam("pipeName", "/var/run/nobody"), Because(ENOENT)));

  Common::Error exhausted;
  WithFewDescriptors(0, [&] { exhausted = failure(longest); });
  EXPECT_THAT(exhausted, AllOf(FailsWith(PIPE_OPEN_FAILED), Because(EMFILE)));
  EXPECT_EQ(CountOpenDescriptors(), before);
}

TEST_F(LocalPipe, SendsDescriptorsAndWaitsForTheAcknowledgement)
{
  for (const uint32_t type : {PIPE_OBJECT_DESCRIPTORS, PIPE_OBJECT_SOCKETS})
  {
    auto sending = StartBlocking([&] { return Client->SendObject(type, &Sent, sizeof Sent); });
    RawPeer(Common::Descriptor(PeerReceives<int>(SCM_RIGHTS))).Send(Hex("'hello'"));
    EXPECT_EQ(Cargo.Far.Receive(5), Hex("'hello'"));

    const bool acknowledge = type == PIPE_OBJECT_DESCRIPTORS;
    if (acknowledge)
      Peer.Send(Hex("00"));
    else
      Peer.Close();
    EXPECT_EQ(sending.get(), acknowledge);
  }
}

TEST_F(LocalPipe, ReceivesDescriptorsAndAcknowledges)
{
  PeerSends(SCM_RIGHTS, &Sent, sizeof Sent);
  int received = -1;
  ASSERT_TRUE(Client->ReceiveObject(PIPE_OBJECT_DESCRIPTORS, &received, sizeof received));
  EXPECT_EQ(Peer.Receive(1), Hex("00"));
  RawPeer(Common::Descriptor(received)).Send(Hex("'hello'"));
  EXPECT_EQ(Cargo.Far.Receive(5), Hex("'hello'"));
}

TEST_F(LocalPipe, ClosesTheDescriptorsOfARejectedObject)
{
  const struct
  {
    size_t SentCount;
    PipeObject Type;
    size_t ExpectedSize;
  } cases[] = {
    {1, PIPE_OBJECT_DESCRIPTORS, 8}, {2, PIPE_OBJECT_DESCRIPTORS, 4},  {3, PIPE_OBJECT_DESCRIPTORS, 8},
    {0, PIPE_OBJECT_DESCRIPTORS, 4}, {2, PIPE_OBJECT_CREDENTIALS, 64},
  };
  const size_t before = CountOpenDescriptors();
  for (const auto& c : cases)
  {
    SCOPED_TRACE(&c - cases);
    const int descriptors[] = {Sent, Sent, Sent};
    PeerSends(SCM_RIGHTS, descriptors, c.SentCount * sizeof(int));
    uint8_t object[64];
    EXPECT_FALSE(Client->ReceiveObject(c.Type, object, c.ExpectedSize));
    EXPECT_EQ(CountOpenDescriptors(), before);
  }
}

TEST_F(LocalPipe, PassesCredentialsWithoutAnAcknowledgement)
{
  const ucred own{getpid(), getuid(), getgid()};
  PeerSends(SCM_CREDENTIALS, &own, sizeof own);
  ucred received{};
  EXPECT_TRUE(Client->ReceiveObject(PIPE_OBJECT_CREDENTIALS, &received, sizeof received));
  EXPECT_EQ(std::tie(received.pid, received.uid), std::tie(own.pid, own.uid));

  EXPECT_TRUE(Client->SendObject(PIPE_OBJECT_CREDENTIALS, &own, sizeof own));
  const int on = 1;
  setsockopt(Peer.Get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  EXPECT_EQ(PeerReceives<ucred>(SCM_CREDENTIALS).pid, own.pid);

  // Credentials that were still asked for would take the room of the descriptor.
  PeerSends(SCM_RIGHTS, &Sent, sizeof Sent);
  int descriptor = -1;
  EXPECT_TRUE(Client->ReceiveObject(PIPE_OBJECT_DESCRIPTORS, &descriptor, sizeof descriptor));
  close(descriptor);
}

TEST_F(LocalPipe, RefusesBadArgumentsAndEverythingAfterClose)
{
  int object = Sent;
  EXPECT_FALSE(Client->Write("", 0));
  EXPECT_FALSE(Client->SendObject(PIPE_OBJECT_DESCRIPTORS, &object, 0));
  EXPECT_FALSE(Client->ReceiveObject(4, &object, sizeof object));
  EXPECT_THAT(TakeAssertions(), ElementsAre(HasSubstr("objData && objSize"), HasSubstr("Invalid object type.")));

  auto read = StartBlocking([&] { return Client->Read(&object, sizeof object); });
  Client->Close();
  EXPECT_EQ(read.get(), 0u);
  EXPECT_FALSE(Client->Write("x", 1));
  EXPECT_FALSE(Client->SendObject(PIPE_OBJECT_DESCRIPTORS, &object, sizeof object));
  EXPECT_FALSE(Client->ReceiveObject(PIPE_OBJECT_DESCRIPTORS, &object, sizeof object));
}

} // namespace
