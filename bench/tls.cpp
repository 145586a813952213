/*
 * Compares our TLS client with a plain OpenSSL one, each sending to a server thread of its own
 * over loopback. A round writes 1024 blocks of 64 KiB and then waits for the server's one-byte
 * answer, so it ends when all 64 MiB have been decrypted and not when the last block sits in a
 * socket buffer. The handshake of the OpenSSL client is made before its rounds.
 */
#include "bench.h"

#include <support/certificates.h>
#include <support/tls_server.h>

#include <network/interruptible_socket.h>
#include <network/ssl/ssl_client.h>

#include <thread>

#include <netinet/in.h>
#include <netinet/tcp.h>

namespace
{

constexpr int BlockSize = 64 * 1024;
constexpr int BlocksPerRound = 1024;

/// A server that takes a round of blocks, answers with one byte, and starts over until the client is gone.
std::jthread StartSink(Testing::RawPeer socket, const Testing::Identity& identity)
{
  return std::jthread([server = Testing::TlsServer(std::move(socket)), &identity]() mutable {
    identity.Present(server.Context());
    // Leaves one suite for TLS 1.3, so that both clients use the same cipher there.
    SSL_CTX_set_ciphersuites(server.Context(), "TLS_AES_128_GCM_SHA256");
    Bench::Check(server.Accept(), "the server made its handshake");
    std::string block(BlockSize, 0);
    size_t total = 0;
    for (size_t count = 0; SSL_read_ex(server.Connection(), block.data(), block.size(), &count);)
    {
      // A read may return less than a block, so bytes are counted: the remainder is 0 at
      // 67,108,864 and its multiples. No read spans two rounds, because the client sends nothing
      // more until it has its answer.
      if ((total += count) % (BlockSize * BlocksPerRound) == 0)
        server.Send("!");
    }
  });
}

template <typename WriteBlock, typename ReadAnswer>
Bench::Side Round(WriteBlock write, ReadAnswer read)
{
  return Bench::Timed([=] {
    for (int i = 0; i < BlocksPerRound; ++i)
      Bench::Check(write(), "the block went out");
    char answer = 0;
    Bench::Check(read(&answer), "the server got every block");
  });
}

const Bench::Benchmark TlsBulk("tls_bulk", [] {
  const Testing::Identity identity = Testing::MakeIdentity();
  const std::string block(BlockSize, 'x');
  Testing::SocketPair ourPair = Testing::ConnectedPair(), peerPair = Testing::ConnectedPair();
  // Declared after the identity that the threads refer to, so they are joined before it is
  // destroyed.
  const std::jthread sinks[] = {StartSink(std::move(ourPair.Far), identity),
                                StartSink(std::move(peerPair.Far), identity)};

  auto stream = Network::CreateInterruptibleSocket(ourPair.Near.Release());
  const auto ours = Network::CreateSSLClient({}, stream);

  // Moved into a local that is destroyed before the sinks are joined. Left in the pair, the socket
  // would stay open during the join, and the server would wait in its read forever.
  const Common::Descriptor socket = std::move(peerPair.Near);
  const int noDelay = 1; // As on our socket.
  setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
  const Common::Owned<SSL_CTX, SSL_CTX_free> context(SSL_CTX_new(TLS_client_method()));
  const Common::Owned<SSL, SSL_free> peer(SSL_new(context.get()));
  Bench::Check(SSL_set_fd(peer.get(), socket.Get()) && SSL_connect(peer.get()) == 1, "the peer made its handshake");

  return Bench::Compare(Bench::Megabytes(BlockSize * BlocksPerRound),
                        Round([&] { return ours->Write(block.data(), BlockSize, nullptr, 0, nullptr, 0); },
                              [&](char* answer) { return ours->Read(answer, 1, nullptr, 0, false) == 1; }),
                        Round([&] { return SSL_write(peer.get(), block.data(), BlockSize) == BlockSize; },
                              [&](char* answer) { return SSL_read(peer.get(), answer, 1) == 1; }));
});

} // namespace
