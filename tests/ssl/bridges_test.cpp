/*
 * Checks the pieces that carry data between OpenSSL and the client's own types: its error queue
 * becomes a Common::Error, a key blob becomes an EVP_PKEY, and a file is read through a BIO. The
 * tests call these functions directly, without a connection. OpenSSL keeps its error queue per
 * thread and between calls, so the error tests depend on what was raised before and on the
 * conversions emptying it.
 */
#include "fixtures.h"

#include <support/files.h>
#include <support/trace_log.h>

#include <ssl/ssl_socket.h>

#include <common/bytes.h>
#include <file/memory_file.h>

#include <openssl/err.h>

namespace
{

using namespace Network;
using namespace Testing;
using testing::AllOf;

constexpr Common::SourceUnit Unit{"tests/ssl"};

TEST(SslErrors, QueueBecomesAChainWithTheOperationInnermost)
{
  InitOpenSsl();
  const TraceLog log;
  const Common::Error operation = Common::Error(SSL_BIO_FAILED, Unit.Here()).AddPosixError(EIO);
  // With an empty queue the result has the operation's code and no reason behind it, while the
  // operation passed in keeps its own EIO.
  EXPECT_THAT(RaiseSslError(operation), AllOf(FailsWith(SSL_BIO_FAILED), Because(Succeeds())));
  EXPECT_THAT(operation, Because(EIO));

  ERR_raise(ERR_LIB_SSL, SSL_R_BAD_LENGTH);
  ERR_raise_data(ERR_LIB_SSL, SSL_R_BAD_PACKET, "detail");
  // Must stay directly below ERR_raise_data, whose line OpenSSL records and the Line parameter has
  // to repeat.
  const uint64_t line = __LINE__ - 1;
  const Common::Error error = RaiseSslError(operation);
  ASSERT_THAT(error,
              AllOf(FailsWith(0x30411), RaisedAt("RaiseSslError"), HasParam("Data", "detail"),
                    HasParam("File", __FILE__), HasParam("ErrorString", "error:0A0000F0:SSL routines::bad packet"),
                    Because(AllOf(HasParam("Data", ""), Because(FailsWith(SSL_BIO_FAILED))))));
  EXPECT_STREQ(error.Head()->ParamNames(), "SSLErrorCode,ErrorString,File,Line,Data,$module");
  // OpenSSL packs library 20 shifted left by 23 bits, 0x0A000000, with reason 240, 0xF0.
  EXPECT_EQ(error.Head()->NumberParam("SSLErrorCode"), 0x0A0000F0u);
  EXPECT_EQ(error.Head()->NumberParam("Line"), line);
  EXPECT_EQ(log.Records().back(), (TraceRecord{1, 3, 0x411, "bad packet"}));
}

TEST(SslErrors, QueueBecomesOneText)
{
  InitOpenSsl();
  ERR_raise(ERR_LIB_SSL, SSL_R_BAD_LENGTH);
  ERR_raise(ERR_LIB_SSL, SSL_R_BAD_PACKET);
  const Common::Error error = GetSslErrors("p");
  ASSERT_THAT(error, AllOf(FailsWith(0x30411), RaisedAt("GetSslErrors")));
  // The text runs from the oldest error to the newest, whereas the chain above has the newest
  // outermost.
  EXPECT_EQ(error.Head()->Text(),
            u"p: \nerror:0A00010F:SSL routines::bad length\nerror:0A0000F0:SSL routines::bad packet\n");
  // The first call emptied the queue.
  EXPECT_THAT(GetSslErrors("p"), Succeeds());
}

TEST(KeyBlob, TypeChoosesTheDecoder)
{
  const Identity rsa = MakeIdentity();
  // A blob is a 32-bit type followed by the key in DER.
  const auto blob = [&](uint32_t type) {
    return Common::ByteWriter().Write<uint32_t>(type).WriteBytes(rsa.KeyDer()).Take();
  };
  for (const uint32_t type : {1, 2})
    EXPECT_EQ(EVP_PKEY_eq(KeyType2EVP(blob(type)).get(), rsa.Key.get()), 1);
  // Type 6 without key bytes gives null instead of throwing.
  EXPECT_EQ(KeyType2EVP(Hex("06000000")), nullptr);
  for (const Common::Bytes& bad : {blob(0), blob(7), Hex("010000"), Hex("")})
    EXPECT_THAT(ThrownBy([&] { KeyType2EVP(bad); }), AllOf(FailsWith(0x303FC), RaisedAt("KeyType2EVP")));

  const uint32_t written[] = {EVP2KeyType(EVP_PKEY_RSA), EVP2KeyType(EVP_PKEY_DSA), EVP2KeyType(EVP_PKEY_DH),
                              EVP2KeyType(EVP_PKEY_EC)};
  EXPECT_THAT(written, testing::ElementsAre(1, 3, 5, 6));
  EXPECT_THAT(ThrownBy([] { EVP2KeyType(EVP_PKEY_ED25519); }), FailsWith(0x303FC));
}

TEST(FileBio, ReadsLinesAndLeavesTheFileBehindEach)
{
  const auto file = Common::CreateMemoryFile();
  // The explicit length keeps the NUL inside the text, where the line that starts at 3 must end,
  // at 5.
  Write(*file, "ab\ncd\0e", 7);
  const auto bio = CreateFileBio(*file);
  const struct
  {
    long From;
    int Size;
    std::string Line;
    long Position;
  } cases[] = {{0, 10, "ab\n", 3}, {0, 3, "ab", 2}, {2, 3, "\n", 3}, {3, 10, "cd", 5}, {7, 10, "", 7}, {0, 1, "", 0}};
  for (const auto& c : cases)
  {
    // The filler makes a terminator that BIO_gets fails to write show in the comparison.
    std::vector<char> line(c.Size, '?');
    EXPECT_EQ(BIO_seek(bio.get(), c.From), c.From);
    EXPECT_EQ(BIO_gets(bio.get(), line.data(), c.Size), std::ssize(c.Line));
    EXPECT_EQ(line.data(), c.Line);
    EXPECT_EQ(BIO_tell(bio.get()), c.Position);
  }
}

} // namespace
