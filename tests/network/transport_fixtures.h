// What the tests of the transports share.
#pragma once

#include <support/blocking.h>
#include <support/errors.h>
#include <support/files.h>
#include <support/process.h>
#include <support/sockets.h>

#include <network/address.h>
#include <network/stream_socket.h>

#include <future>

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

namespace Testing
{

/// From a numeric text, without the resolver.
inline Network::SocketAddress Address(const char* host, uint16_t port = 0)
{
  if (in_addr v4{}; inet_pton(AF_INET, host, &v4) == 1)
    return Network::MakeAddress(v4, port);
  in6_addr v6{};
  EXPECT_EQ(inet_pton(AF_INET6, host, &v6), 1) << host;
  return Network::MakeAddress(v6, port);
}

/// As "192.0.2.1:80" or "[::1]:80"; empty unless the family and the length are those of IPv4 or IPv6.
inline std::string TextOf(const Network::SocketAddress& address)
{
  char host[INET6_ADDRSTRLEN];
  const auto& storage = address.Storage;
  const std::string port = ':' + std::to_string(ntohs(storage.IPv4.sin_port));
  if (address.Length == 16 && storage.Any.sa_family == AF_INET)
    return inet_ntop(AF_INET, &storage.IPv4.sin_addr, host, sizeof host) + port;
  if (address.Length == 28 && storage.Any.sa_family == AF_INET6)
    return '[' + std::string(inet_ntop(AF_INET6, &storage.IPv6.sin6_addr, host, sizeof host)) + ']' + port;
  return "";
}

inline int OptionOf(int descriptor, int level, int name)
{
  int value = 0;
  socklen_t size = sizeof value;
  EXPECT_EQ(getsockopt(descriptor, level, name, &value, &size), 0);
  return value;
}

inline void Shell(const std::string& script)
{
  const Outcome outcome = Run({"sh", "-ec", script});
  EXPECT_EQ(outcome.Status, 0) << outcome.Errors;
}

inline bool WriteText(Network::StreamSocket& stream, std::string_view text)
{
  return stream.Write(text.data(), text.size(), nullptr, 0, nullptr, 0);
}

inline std::string ReadText(Network::StreamSocket& stream, size_t size, bool allowPartial = false)
{
  std::string text(size, 0);
  text.resize(stream.Read(text.data(), size, nullptr, 0, allowPartial));
  return text;
}

/// More than the buffers of a connection hold.
inline constexpr size_t FloodSize = 16 << 20;

/// Runs `action` while this thread can make only `spare` more sockets and event descriptors.
void WithFewDescriptors(int spare, const std::function<void()>& action);

} // namespace Testing
