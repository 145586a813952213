/*
 * Serves TLS over a RawPeer with blocking OpenSSL calls, where socket timeouts bound each wait and
 * every Accept starts a new session object on the same socket.
 */
#include "tls_server.h"

#include "process.h"

#include <csignal>
#include <stdexcept>

#include <sys/socket.h>

namespace Testing
{

TlsServer::TlsServer(RawPeer connected) : Socket(std::move(connected)), Settings(SSL_CTX_new(TLS_server_method()))
{
  // OpenSSL writes to the socket without MSG_NOSIGNAL, so a client that has gone would otherwise
  // end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  const timeval patience{.tv_sec = PatienceMs / 1000, .tv_usec = 0};
  for (const int option : {SO_RCVTIMEO, SO_SNDTIMEO})
    setsockopt(Socket.Get(), SOL_SOCKET, option, &patience, sizeof(patience));
  SSL_CTX_set_dh_auto(Context(), 1);
}

void TlsServer::OfferOnly(const char* cipherList)
{
  // A cipher list does not govern TLS 1.3 suites, so under that version the handshake could choose
  // one outside the list.
  SSL_CTX_set_max_proto_version(Context(), TLS1_2_VERSION);
  SSL_CTX_set_security_level(Context(), 0);
  if (!SSL_CTX_set_cipher_list(Context(), cipherList))
    throw std::invalid_argument(cipherList);
}

bool TlsServer::Accept()
{
  Current.reset(SSL_new(Context()));
  return SSL_set_fd(Connection(), Socket.Get()) && SSL_accept(Connection()) == 1;
}

bool TlsServer::Send(std::string_view bytes) const
{
  size_t done = 0;
  return SSL_write_ex(Connection(), bytes.data(), bytes.size(), &done);
}

std::string TlsServer::Receive(size_t size) const
{
  std::string bytes(size, 0);
  size_t done = 0;
  for (size_t count = 0; done < size && SSL_read_ex(Connection(), &bytes[done], size - done, &count);)
    done += count;
  bytes.resize(done);
  return bytes;
}

} // namespace Testing
