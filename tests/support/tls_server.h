// The server end of a TLS connection, directly on OpenSSL. Link the target test_tls.
//
//   Testing::TlsServer server(listener.Accept());
//   identity.Present(server.Context());
//   if (server.Accept())
//     server.Send("hello");
#pragma once

#include "sockets.h"

#include <openssl/ssl.h>

#include <string_view>

namespace Testing
{

/// Its calls block, and one thread at a time makes them. It has the process ignore SIGPIPE.
class TlsServer
{
public:
  explicit TlsServer(RawPeer connected);

  /// For settings, which hold from the next Accept on.
  SSL_CTX* Context() const { return Settings.get(); }
  /// Replaces the cipher suites, and so allows even anonymous ones.
  void OfferOnly(const char* cipherList);

  /// Makes a handshake, in place of any earlier one.
  bool Accept();
  SSL* Connection() const { return Current.get(); }

  bool Send(std::string_view bytes) const;
  /// Fewer than `size` bytes only when the connection ended.
  std::string Receive(size_t size) const;

  /// The socket beneath.
  RawPeer& Plain() { return Socket; }

private:
  RawPeer Socket;
  Common::Owned<SSL_CTX, SSL_CTX_free> Settings;
  Common::Owned<SSL, SSL_free> Current;
};

} // namespace Testing
