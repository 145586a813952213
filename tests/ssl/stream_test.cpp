/*
 * Runs the TLS client socket, its record layer and a server-side subclass against live peers over
 * socket pairs. The fixture connects a client and a server for each test, with the version capped
 * at TLS 1.2 or 1.3. Tests then use the server in two ways: through its TLS connection for proper
 * records, and through its plain socket to cut, forge or delay them. Calls that may block run on
 * other threads while the test's own thread acts as the peer, so the order of sending, closing and
 * waiting often decides what a test proves.
 */
#include "fixtures.h"

#include <support/blocking.h>
#include <support/files.h>
#include <support/trace_log.h>

#include <ssl/ssl_socket.h>

#include <common/bytes.h>
#include <network/session.h>

#include <openssl/err.h>

#include <random>

#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>

namespace
{

using namespace Network;
using namespace Testing;
using testing::Contains;
using testing::Field;

// The same seed gives the same bytes. The block is one byte longer than 64 KiB, so each repeat is
// shifted by one byte against a 16 KiB grid, and a lost or swapped record shows up in a
// comparison.
std::string Noise(size_t size, unsigned seed)
{
  std::minstd_rand random(seed);
  std::string block(65'537, 0), bytes;
  std::generate(block.begin(), block.end(), random);
  // Whole blocks overshoot: 8 MiB takes 128 of them, and the last 128 bytes are cut off.
  while (bytes.size() < size)
    bytes += block;
  return bytes.substr(0, size);
}

/// Its buffers are soon full.
SocketPair NarrowPair()
{
  SocketPair pair = ConnectedPair();
  const int size = 64 * 1024;
  for (const int descriptor : {pair.Near.Get(), pair.Far.Get()})
  {
    // Both directions are narrowed at both ends, so a transfer of several MiB cannot vanish into
    // the kernel: its writer has to wait until the peer reads.
    for (const int option : {SO_SNDBUF, SO_RCVBUF})
      setsockopt(descriptor, SOL_SOCKET, option, &size, sizeof(size));
  }
  return pair;
}

class TlsStream : public testing::TestWithParam<int>
{
protected:
  // The handshake in Connect uses the certificate and the version limit, so both come first. A
  // failed assertion here keeps the test body from running.
  void SetUp() override
  {
    QuickIdentity().Present(Server.Context());
    SSL_CTX_set_max_proto_version(Server.Context(), GetParam());
    ASSERT_THAT(Ends.Connect(), Succeeds());
  }

  SSLClient& Client() const { return *Ends.Client; }

  /// The bytes that would carry `text` to the client.
  Common::Bytes Seal(std::string_view text) const
  {
    // The connection takes over the memory BIO and keeps it: after a Seal the server's TLS writes
    // no longer reach the socket, while its reads still come from there. Sealed records have to be
    // delivered in order, as each uses up a sequence number.
    BIO* records = BIO_new(BIO_s_mem());
    SSL_set0_wbio(Server.Connection(), records);
    Server.Send(text);
    const Common::ByteView bytes = MemoryBioContent(*records);
    return {bytes.begin(), bytes.end()};
  }

  /// Starts a Read, and returns once it has taken `start` from the socket.
  std::future<std::string> BlockReaderAfter(Common::ByteView start)
  {
    Server.Plain().Send(start);
    auto reader = std::async(std::launch::async, [this] { return Receive(Client(), 5); });
    EXPECT_TRUE(Eventually([&] {
      // The sender's queue is read before the receiver's. Bytes that move over between the two
      // calls are then still counted in `unread`; the other way round, both counts could miss
      // them.
      int unsent = 0, unread = 0;
      ioctl(Server.Plain().Get(), TIOCOUTQ, &unsent);
      ioctl(Descriptor, FIONREAD, &unread);
      return unsent + unread == 0;
    }));
    return reader;
  }

  // The order of these members matters: `Descriptor` notes the client's socket number before
  // `Ends` takes the pair, and `Server` refers into `Ends`.
  SocketPair Pair = NarrowPair();
  const int Descriptor = Pair.Near.Get();
  Link Ends{std::move(Pair)};
  TlsServer& Server = Ends.Server;
};

INSTANTIATE_TEST_SUITE_P(, TlsStream, testing::Values(TLS1_2_VERSION, TLS1_3_VERSION),
                         [](const auto& version) { return version.param == TLS1_2_VERSION ? "Tls12" : "Tls13"; });

TEST_P(TlsStream, GathersAndScatters)
{
  // What another user of OpenSSL left on this thread is not our failure.
  ERR_raise(ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
  Server.Send("abc");
  Server.Send("defgh");
  Server.Send("ij");
  char first[4], second[2];
  // Without the last flag a read goes on across records until both buffers are full: "abcd" and
  // "ef" come from two records. With it, the next read returns the remaining "gh" and does not
  // wait to join it with "ij".
  ASSERT_EQ(Client().Read(first, 4, second, 2, false), 6u);
  EXPECT_EQ(std::string(first, 4) + std::string(second, 2), "abcdef");
  EXPECT_EQ(Client().Read(first, 4, second, 2, true), 2u);
  EXPECT_EQ(Receive(Client(), 100, true), "ij");

  ASSERT_TRUE(Client().Write("one", 3, nullptr, 0, "two", 3));
  EXPECT_EQ(Server.Receive(6), "onetwo");
  EXPECT_EQ(Client().QueryTransport(), TRANSPORT_INTERRUPTIBLE);
}

// Without a close alert, a cut stream cannot be told from a finished one. The client asks for five
// bytes and three arrive, but the read reports none of them.
TEST_P(TlsStream, PrematureCloseLosesTheWholeRead)
{
  const TraceLog log;
  Server.Send("abc");
  Server.Plain().Close();
  EXPECT_EQ(Receive(Client(), 5), "");
  EXPECT_THAT(log.Records(), testing::ElementsAre(TraceRecord{1, 3, 0, "SSL Error: Premature close\n"}));
  // The kernel can still accept a write after the peer has closed, and failure shows once the
  // reset has come back, hence the retries.
  EXPECT_TRUE(Eventually([&] { return !Send(Client(), "x"); }));
}

// SSL_shutdown sends the close alert and leaves the socket open, so it is the alert that ends the
// read. The result is empty as after a premature close; the log tells the two apart.
TEST_P(TlsStream, OrderlyCloseEndsReading)
{
  const TraceLog log;
  SSL_shutdown(Server.Connection());
  EXPECT_EQ(Receive(Client(), 1), "");
  EXPECT_THAT(log.Records(), testing::ElementsAre(TraceRecord{1, 3, 0, "SSL Error: Connection closed\n"}));
}

TEST_P(TlsStream, ForgedRecordFailsAndThePeerIsTold)
{
  const TraceLog log;
  Common::Bytes record = Seal("hello");
  // The record's protection covers its last byte in both versions. The header stays intact, so the
  // client still reads the record in full before it finds the damage.
  record.back() ^= 1;
  Server.Plain().Send(record);
  EXPECT_EQ(Receive(Client(), 5), "");
  EXPECT_THAT(log.Records(), Contains(TraceRecord{1, 3, 0, "SSL Error: SSL_read failed\n"}));
  EXPECT_THAT(log.Records(), Contains(AllOf(Field(&TraceRecord::Code, 0x30411),
                                            Field(&TraceRecord::Text, testing::HasSubstr("bad record mac")))));

  EXPECT_FALSE(Send(Client(), "x"));
  // One entry comes from the read and one from this write: the connection stays unusable after a
  // bad record.
  EXPECT_THAT(log.Records(), Contains(Field(&TraceRecord::Text, testing::StartsWith("SSL Error"))).Times(2));
  EXPECT_EQ(Server.Receive(1), "");
  // OpenSSL keeps errors per thread, so the alert's reason is looked up on the thread that called
  // Receive.
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), SSL_R_SSLV3_ALERT_BAD_RECORD_MAC);
}

// Nine bytes are the record's five-byte header and four more, so the reader waits in the middle of
// a record and must not keep the write waiting with it.
TEST_P(TlsStream, BlockedReaderLetsWritesThroughAndSurvivesInterruption)
{
  const Common::Bytes record = Seal("hello");
  auto reader = BlockReaderAfter(Common::ByteView(record).first(9));
  ASSERT_TRUE(Send(Client(), "ping"));
  EXPECT_EQ(Server.Receive(4), "ping");

  EXPECT_TRUE(Client().InterruptRead());
  EXPECT_EQ(reader.get(), "");
  Server.Plain().Send(Common::ByteView(record).subspan(9));
  // The nine bytes taken before the interruption were kept, so the rest completes the record. Had
  // they been dropped, the stream would be out of step.
  EXPECT_EQ(Receive(Client(), 5), "hello");
}

TEST_P(TlsStream, ShutdownIsSilentAndSafeBesideBlockedCalls)
{
  const Common::Bytes record = Seal("hello");
  auto reader = BlockReaderAfter(Common::ByteView(record).first(9));
  auto writer = std::async(std::launch::async, [&] { return Send(Client(), std::string(8 << 20, 'x')); });
  // One byte received proves that the writer has begun. The narrow buffers cannot hold 8 MiB, so
  // it is still in its call at Shutdown.
  ASSERT_EQ(Server.Receive(1), "x");

  Client().Shutdown();
  // One byte is already taken, so this call cannot get its full 8 MiB and ends with the
  // connection. That is why it is waited for after the client is gone.
  auto drained = std::async(std::launch::async, [&] { return Server.Receive(8 << 20); });
  Server.Plain().Send(Common::ByteView(record).subspan(9));
  EXPECT_EQ(reader.get(), "");
  EXPECT_FALSE(writer.get());

  Common::Bytes serialized;
  std::unique_ptr<SocketDescriptor> descriptor;
  EXPECT_THAT(ThrownBy([&] { Client().Serialize(serialized, descriptor); }), FailsWith(SSL_SESSION_EXPORT_FAILED));
  EXPECT_EQ(descriptor, nullptr);
  EXPECT_FALSE(Send(Client(), "x"));
  Ends.Client.reset();
  drained.wait();
  // A close alert would have set this flag. It is checked after `drained` has ended, since that
  // thread was using the connection.
  EXPECT_FALSE(SSL_get_shutdown(Server.Connection()) & SSL_RECEIVED_SHUTDOWN);
}

// The '!' directly follows the record and is not TLS. A client that read ahead would take it into
// its own buffer, out of reach of the socket's next owner.
TEST_P(TlsStream, LeavesWhatFollowsARecordInTheSocket)
{
  Common::Bytes bytes = Seal("secret");
  bytes.push_back('!');
  Server.Plain().Send(bytes);
  ASSERT_EQ(Receive(Client(), 100, true), "secret");

  Common::Bytes record;
  std::unique_ptr<SocketDescriptor> descriptor;
  Client().Serialize(record, descriptor);
  Ends.Client.reset();
  // Ending the stream lets the read below finish with one byte although it asks for 100.
  Server.Plain().Shutdown();
  EXPECT_EQ(Receive(*CreateInterruptibleSocket(descriptor->Release()), 100), "!");
}

TEST_P(TlsStream, FollowsThePeerToNewKeys)
{
  SSL* connection = Server.Connection();
  // TLS 1.3 has no renegotiation; there the server changes its own keys and asks the client to do
  // the same.
  ASSERT_TRUE(GetParam() == TLS1_2_VERSION ? SSL_renegotiate(connection)
                                           : SSL_key_update(connection, SSL_KEY_UPDATE_REQUESTED));
  // On the server this sends the request and returns without waiting for the client, which meets
  // it in its next read.
  ASSERT_EQ(SSL_do_handshake(connection), 1);
  Server.Send("old");
  // The server has to be reading while the client works, or nobody would answer the messages of a
  // renegotiation.
  auto answer = std::async(std::launch::async, [&] { return Server.Receive(3); });

  // A renegotiation makes the read send, and then the write receive.
  EXPECT_EQ(Receive(Client(), 3), "old");
  EXPECT_TRUE(Send(Client(), "new"));
  EXPECT_EQ(answer.get(), "new");
  EXPECT_FALSE(SSL_renegotiate_pending(connection));
}

// If the reader had to wait for the writer, there would be a ring: the server's Send waits for the
// reader, the reader for the writer, and the writer for the server's Receive, which starts after
// Send.
TEST_P(TlsStream, KeepsReadingWhileAWriteIsBlocked)
{
  // The server reads nothing until all that it writes has been taken.
  const std::string up = Noise(8 << 20, 1), down = Noise(8 << 20, 2);
  auto writer = std::async(std::launch::async, [&] { return Send(Client(), up); });
  auto reader = std::async(std::launch::async, [&] { return Receive(Client(), down.size()) == down; });
  EXPECT_TRUE(Server.Send(down));
  EXPECT_TRUE(Server.Receive(up.size()) == up);
  EXPECT_TRUE(writer.get());
  EXPECT_TRUE(reader.get());
}

/// Makes a client's handshake over `link`, and gives its connection to `records`.
void ConnectRecords(Link& link, SSL_CTX* context, RecordLayer& records)
{
  OwnedConnection connection(SSL_new(context));
  BIO* bio = CreateStreamSocketBio(*link.Stream).release();
  // SSL_set_bio takes a single reference when both arguments are the same BIO, so one release() is
  // enough.
  SSL_set_bio(connection.get(), bio, bio);
  auto accepted = std::async(std::launch::async, [&] { return link.Server.Accept(); });
  // A failed ASSERT returns from this helper alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(SSL_connect(connection.get()), 1);
  ASSERT_TRUE(accepted.get());
  ASSERT_TRUE(records.Attach(std::move(connection)));
}

TEST(RecordLayer, ReaderThatSendsLeavesTheWritersRecordsToTheWriter)
{
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  const int smallest = 1;
  setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &smallest, sizeof(smallest));
  Link link({Common::Descriptor(ends[0]), RawPeer(Common::Descriptor(ends[1]))});
  QuickIdentity().Present(link.Server.Context());

  // Refusing a renegotiation makes the reader send an alert, and does not hold the writer up.
  const Common::Owned<SSL_CTX, SSL_CTX_free> context(SSL_CTX_new(TLS_client_method()));
  SSL_CTX_set_max_proto_version(context.get(), TLS1_2_VERSION);
  SSL_CTX_set_options(context.get(), SSL_OP_NO_RENEGOTIATION);
  RecordLayer records(*link.Stream);
  ASSERT_NO_FATAL_FAILURE(ConnectRecords(link, context.get(), records));

  size_t congestion = 0;
  // Fills the send buffer with plain bytes and counts them. The peer later takes that many off its
  // plain socket to make room.
  while (send(ends[0], "x", 1, MSG_DONTWAIT) == 1)
    ++congestion;
  // The request comes before "hello", so the reader has to send its refusal before it can return
  // the text.
  SSL_renegotiate(link.Server.Connection());
  ASSERT_EQ(SSL_do_handshake(link.Server.Connection()), 1);
  link.Server.Send("hello");
  char text[5];
  auto reader = StartBlocking([&] { return records.ReadRaw(text, sizeof(text), false); });
  auto writer = StartBlocking([&] { return records.WriteRaw({Common::Bytes(1 << 20)}); });

  // There is room for the alert now, but never for the data.
  link.Server.Plain().Receive(congestion);
  // Waited for before the peer closes, because closing would also free a reader that hangs.
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(PatienceMs)), std::future_status::ready);
  link.Server.Plain().Close();
  EXPECT_EQ(reader.get(), sizeof(text));
  EXPECT_FALSE(writer.get());
}

TEST(RecordLayer, WriteAfterReleaseWaitsForNoWriterThatIsStuck)
{
  Link link(QuickIdentity(), TLS1_2_VERSION);
  const Common::Owned<SSL_CTX, SSL_CTX_free> context(SSL_CTX_new(TLS_client_method()));
  RecordLayer records(*link.Stream);
  ASSERT_NO_FATAL_FAILURE(ConnectRecords(link, context.get(), records));

  // The peer never reads, so this writer waits in the stream.
  auto stuck = StartBlocking([&] { return records.WriteRaw({Common::Bytes(64 << 20)}); });
  records.Release();
  auto late = std::async(std::launch::async, [&] { return records.WriteRaw({Common::Bytes(1)}); });
  // Taken before Close, which frees the stuck writer and with it a late one queued behind it.
  const bool prompt = late.wait_for(std::chrono::milliseconds(PatienceMs)) == std::future_status::ready;
  link.Server.Plain().Close();
  EXPECT_TRUE(prompt);
  EXPECT_FALSE(late.get());
  EXPECT_FALSE(stuck.get());
}

TEST(TlsSocket, WriteThatFailsStillTellsThePeerWhy)
{
  // The client refuses the certificate that a renegotiation brings, and learns of it in a write.
  Link link(QuickIdentity({.Subject = {{"CN", "first"}}}), TLS1_2_VERSION);
  const auto callback =
    Judging([](const CertificateObject& certificate, auto&) { return certificate.GetDisplayName() != u"impostor"; });
  ASSERT_THAT(link.Connect({.CertificatePolicy = 2, .Callback = callback, .CipherMode = CIPHER_MODE_AES}), Succeeds());
  SSL* connection = link.Server.Connection();
  const Identity impostor = QuickIdentity({.Subject = {{"CN", "impostor"}}});
  ASSERT_EQ(SSL_use_certificate(connection, impostor.Certificate.get()), 1);
  ASSERT_EQ(SSL_use_PrivateKey(connection, impostor.Key.get()), 1);
  // A resumed handshake sends no certificate, so the client would have nothing to refuse.
  SSL_set_options(connection, SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
  ASSERT_TRUE(SSL_renegotiate(connection));
  ASSERT_EQ(SSL_do_handshake(connection), 1);
  ASSERT_TRUE(link.Server.Send("old"));
  // The reason is fetched in the same lambda because the error queue belongs to the thread. Zero
  // means that data arrived.
  auto heard = std::async(std::launch::async,
                          [&] { return link.Server.Receive(3).empty() ? ERR_GET_REASON(ERR_peek_last_error()) : 0; });

  EXPECT_EQ(Receive(*link.Client, 3), "old");
  EXPECT_FALSE(Send(*link.Client, "new"));
  // The socket is shut and destroyed right after the failed write, and the alert has to reach the
  // peer all the same.
  link.Client->Shutdown();
  link.Client.reset();
  EXPECT_EQ(heard.get(), SSL_R_TLSV1_ALERT_UNKNOWN_CA);
}

TEST(TlsSocket, WorksInTheDestructorOfAStatic)
{
  const auto exitWithAConnection = [] {
    // Older than the first use of OpenSSL in this fresh process, as an add-on's statics are.
    static std::optional<Link> link;
    // Statics are destroyed in reverse order, so this runs while `link` still exists, but after
    // any exit handler that OpenSSL registers at its first use in emplace.
    static const Common::ScopeExit farewell([] {
      if (Receive(*link->Client, 5) == "hello" && Send(*link->Client, "bye"))
        std::fputs("said farewell", stderr);
    });
    if (!link.emplace(QuickIdentity()).Connect().Failed())
      link->Server.Send("hello");
    std::exit(0);
  };
  // The exit code is 0 even if the exchange fails, so the text on stderr is the proof.
  EXPECT_EXIT(exitWithAConnection(), testing::ExitedWithCode(0), "said farewell");
}

TEST(TlsSocket, SizesBeyondThirtyOneBitsAreNotCut)
{
  // Cut to 32 bits this would be 3, and the read below would return three bytes instead of five.
  constexpr uint64_t size = (uint64_t{1} << 32) + 3;
  void* huge = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(huge, MAP_FAILED);
  const Common::ScopeExit unmap([&] { munmap(huge, size); });
  Link link(QuickIdentity());
  ASSERT_THAT(link.Connect(), Succeeds());

  link.Server.Send("hello");
  EXPECT_EQ(link.Client->Read(huge, size, nullptr, 0, true), 5u);
  // INT_MAX + 1 turns negative as an int. The first MiB to arrive shows that the write is under
  // way, and Abort spares the rest.
  auto writer = std::async(std::launch::async, [&] { return link.Client->Write(huge, INT_MAX + 1u, "", 0, "", 0); });
  EXPECT_EQ(link.Server.Receive(1 << 20).size(), 1u << 20);
  link.Server.Plain().Abort();
  EXPECT_FALSE(writer.get());
}

TEST(TlsSocket, SerializedRecordCarriesSessionCredentialsAndTheInnerStream)
{
  const Identity own = QuickIdentity();
  const auto sized = [](Common::ByteReader& reader) {
    const Common::ByteView field = reader.ReadBytes(reader.Read<uint32_t>());
    return Common::Bytes(field.begin(), field.end());
  };
  for (const bool withCredentials : {true, false})
  {
    Link link(QuickIdentity(), TLS1_2_VERSION);
    const SSLParameters mutual{3, AcceptingAll(), u"aé", ObjectOf(own, &own), 2};
    ASSERT_THAT(link.Connect(withCredentials ? mutual : SSLParameters()), Succeeds());
    const TraceLog log;
    // The leftover byte shows that Serialize replaces the content: the record has to start with
    // 01, not FF.
    Common::Bytes record = Hex("FF");
    std::unique_ptr<SocketDescriptor> descriptor;
    link.Client->Serialize(record, descriptor);
    EXPECT_TRUE(descriptor->IsValid());
    EXPECT_THAT(log.Records(), Contains(TraceRecord{1, 3, 0, "Unable to get privatekey data"}).Times(!withCredentials));

    Common::ByteReader reader(record);
    // The 11 bytes are 1 + 4 + 1 + 1 + 4. The 3 and the 2 of `mutual` come back as 03 and,
    // little-endian, as 02000000.
    EXPECT_THAT(Hex(withCredentials ? "01 00000000 03 01 02000000" : "01 00000000 00 01 00000000"),
                testing::ElementsAreArray(reader.ReadBytes(11)));

    const Common::Bytes der = sized(reader);
    const unsigned char* next = der.data();
    const OwnedSession session(d2i_SSL_SESSION(nullptr, &next, der.size()));
    ASSERT_NE(session, nullptr);
    // The arrays start out different, so two calls that copied nothing would not pass as equal
    // keys.
    std::array<uint8_t, SSL_MAX_MASTER_KEY_LENGTH> ours{}, theirs{1};
    SSL_SESSION_get_master_key(session.get(), ours.data(), ours.size());
    SSL_SESSION_get_master_key(SSL_get_session(link.Server.Connection()), theirs.data(), theirs.size());
    EXPECT_EQ(ours, theirs);

    const auto blob = Common::ByteWriter().WriteBytes(Hex("06000000")).WriteBytes(own.KeyDer()).Take();
    EXPECT_EQ(sized(reader), withCredentials ? own.CertificateDer() : Common::Bytes());
    EXPECT_EQ(sized(reader), withCredentials ? blob : Common::Bytes());
    // The length 04000000 counts bytes: "aé" is two UTF-16 units, 6100 and E900. ReadRest shows
    // that nothing follows.
    EXPECT_THAT(Hex(withCredentials ? "02 02 04000000 6100 E900" : "02 02 00000000"),
                testing::ElementsAreArray(reader.ReadRest()));
  }
}

/// The runtime has no server of its own, but its socket serves either side.
class ServerSocket final : public SSLSocket
{
public:
  ServerSocket(const SSLParameters& parameters, int descriptor)
    : SSLSocket(parameters, CreateInterruptibleSocket(descriptor), SIDE_SERVER, nullptr)
  {}

  // The BIO, the DH setup and the ciphers have to be in place before SSL_accept. The chain stops
  // at the first failure; on success the connection moves to `Records`, so this is called once per
  // socket.
  bool Accept()
  {
    BIO* bio = CreateStreamSocketBio(*Stream).release();
    SSL_set_bio(Handshake.get(), bio, bio);
    UseTemporaryDH(Handshake.get());
    return !SetCipherList(Handshake.get(), Parameters.CipherMode, 0).Failed() && SSL_accept(Handshake.get()) == 1 &&
           Records.Attach(std::move(Handshake));
  }
};

struct BothSides
{
  BothSides(const SSLParameters& client, const SSLParameters& server, SocketPair pair = NarrowPair())
    : Server(std::make_unique<ServerSocket>(server, pair.Far.Release()))
  {
    // The client's handshake runs inside CreateSSLClient, so the server's has to run beside it. If
    // that call throws, locals go in reverse order: the client's end is gone before the destructor
    // of `accepted` waits for Accept.
    auto accepted = std::async(std::launch::async, [&] { return Server->Accept(); });
    auto stream = CreateInterruptibleSocket(pair.Near.Release());
    Client = CreateSSLClient(client, stream);
    Accepted = accepted.get();
  }

  std::unique_ptr<ServerSocket> Server;
  std::unique_ptr<SSLClient> Client;
  bool Accepted = false;
};

TEST(TlsSocket, ServerSideFollowsThePolicy)
{
  const Identity identity = QuickIdentity();
  const auto with = [&](uint32_t policy) {
    return SSLParameters{policy, AcceptingAll(), u"", ObjectOf(identity, &identity)};
  };
  if (HasAnonymousSuites())
    EXPECT_TRUE(BothSides({.CipherMode = 1}, {.CipherMode = 1}).Accepted);
  else
    EXPECT_THAT(ThrownBy([] { BothSides({.CipherMode = 1}, {.CipherMode = 1}); }), LacksFiniteFieldDH());
  EXPECT_TRUE(BothSides(with(2), with(2)).Accepted);
  EXPECT_TRUE(BothSides(with(3), with(3)).Accepted);
  EXPECT_FALSE(BothSides(with(2), with(3)).Accepted);
  EXPECT_THAT(ThrownBy([] { BothSides({}, {.CertificatePolicy = 2}); }), FailsWith(SSL_POLICY_NEEDS_CREDENTIALS));
}

TEST(TlsSocket, CarriesASessionSaturatedBothWays)
{
  struct Listener : Session::OpenListener
  {
    void OnChannelOpened(Session*, std::unique_ptr<StreamSocket>& channel, const void*, uint64_t) override
    {
      Opened.set_value(std::move(channel));
    }
    std::promise<std::unique_ptr<StreamSocket>> Opened;
  } listener;
  auto opened = listener.Opened.get_future();

  const Identity identity = QuickIdentity();
  BothSides tls({}, {.CertificatePolicy = 2, .Credentials = ObjectOf(identity, &identity)});
  const auto near = CreateSession(std::move(tls.Client), nullptr, {}, CreateDefaultBufferAllocator());
  const auto far = CreateSession(std::move(tls.Server), &listener, {}, CreateDefaultBufferAllocator());
  // The second element waits until the far session has reported the channel.
  const std::unique_ptr<StreamSocket> channels[] = {near->OpenChannel("", 0, true), opened.get()};

  const std::string data[] = {Noise(16 << 20, 1), Noise(16 << 20, 2)};
  std::vector<std::future<bool>> jobs;
  for (const int side : {0, 1})
  {
    jobs.push_back(std::async(std::launch::async, [&, side] {
      std::minstd_rand random(side + 1);
      std::string_view rest = data[side];
      // Sizes run from 1 to 200,000. The last can exceed what is left: substr cuts it, and
      // std::min keeps remove_prefix in range. A failed Send leaves `rest` non-empty, so the job
      // returns false.
      for (size_t size = 0; !rest.empty() && Send(*channels[side], rest.substr(0, size = 1 + random() % 200'000));)
        rest.remove_prefix(std::min(size, rest.size()));
      return rest.empty();
    }));
    jobs.push_back(
      std::async(std::launch::async, [&, side] { return Receive(*channels[1 - side], 16 << 20) == data[side]; }));
  }
  for (auto& job : jobs)
    EXPECT_TRUE(job.get());
}

} // namespace
