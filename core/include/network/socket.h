// The base of everything that owns a socket descriptor. Failures are results; nothing here throws or traces.
#pragma once

#include <common/owned.h>

#include <cstdint>

namespace Network
{

inline constexpr uint32_t INVALID_SOCKET = 0xFFFFFFFF;

/// It has no lock: Close must not overlap any other call.
class Socket
{
public:
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  virtual ~Socket() = default;

  /// Does nothing without a descriptor.
  virtual void Close() { SocketHandle.Reset(); }
  /// A multiplexer calls it, on its own thread, when the descriptor is readable.
  virtual void OnEvent() = 0;

  /// The descriptor, which stays the socket's, or INVALID_SOCKET.
  uint32_t GetHandle() const { return SocketHandle.Get(); }

protected:
  Socket() = default;

  /// Replaces the descriptor with a new one, and returns whether there is one.
  bool Create(int domain, int type, int protocol);

  template <typename Value>
  bool SetOption(int level, int name, const Value& value)
  {
    return SetOption(level, name, &value, sizeof value);
  }

  /// Ends the sending direction, if there is a descriptor.
  void ShutdownSending();

  Common::Descriptor SocketHandle;

private:
  bool SetOption(int level, int name, const void* value, uint32_t size);
};

/// A new close-on-exec descriptor, which the caller owns, or INVALID_SOCKET with errno set.
uint32_t CreateSocketHandle(int domain, int type, int protocol);

bool SetNonBlocking(const Socket& socket, bool on);

/// Has the host bring the network up, where that is its job. Always true.
bool InitNetworkSupport();

} // namespace Network
