// Local pipes: connections to an agent on this computer, which also carry descriptors and process credentials. See
// docs/formats.md.
//
//   auto pipe = Network::ConnectToNamedPipe("agent", 2);
//   pipe->SendObject(Network::PIPE_OBJECT_DESCRIPTORS, &descriptor, sizeof descriptor);
//   auto stream = Network::CreatePipeSocket(std::move(pipe));
#pragma once

#include <network/interruptible_socket.h>

namespace Network
{

enum PipeObject : uint32_t
{
  PIPE_OBJECT_DESCRIPTORS = 1, ///< An array of int.
  PIPE_OBJECT_CREDENTIALS = 2, ///< A struct ucred, which the kernel checks.
  PIPE_OBJECT_SOCKETS = 3,     ///< Travels like PIPE_OBJECT_DESCRIPTORS.
};

/// One thread may read while another writes, and any thread may call Interrupt and Close. Descriptors are
/// acknowledged on the same stream, so the transfer of an object must not overlap any other.
class Pipe
{
public:
  virtual ~Pipe() = default;

  /// Returns whether all bytes went out. Writing nothing is a failure.
  virtual bool Write(const void* data, uint64_t size) = 0;
  /// `type` is a PipeObject. For descriptors, waits for the receiver's acknowledgement.
  virtual bool SendObject(uint32_t type, const void* data, uint64_t size) = 0;
  /// Returns `size` once that many bytes have come, and otherwise 0.
  virtual uint64_t Read(void* data, uint64_t size) = 0;
  /// Accepts only an object of this type and exactly this size. The caller owns the descriptors that it is given.
  virtual bool ReceiveObject(uint32_t type, void* data, uint64_t size) = 0;
  /// Ends one read and one write: the present one, or else the next, even if it would not have blocked.
  virtual bool Interrupt() = 0;
  /// Interrupts, and refuses writes and objects from now on. The peer sees no end until the pipe is destroyed.
  virtual void Close() = 0;
  /// Gives up the connection, still open. `record` is left as it is.
  virtual void Release(Common::Bytes& record, std::unique_ptr<SocketDescriptor>& descriptor) = 0;
};

/// Connects to an absolute path, or to a name under /var/run, and sends `firstWord`. Throws PIPE_OPEN_FAILED,
/// PIPE_CONNECT_FAILED or STOPPER_CREATE_FAILED.
std::unique_ptr<Pipe> ConnectToNamedPipe(const char* name, uint32_t firstWord);

/// A pipe as a stream. Its reads are exact even with `allowPartial`, and Shutdown is the pipe's Close.
class PipeSocket : public InterruptibleSocket
{};

std::unique_ptr<PipeSocket> CreatePipeSocket(std::unique_ptr<Pipe> pipe);

} // namespace Network
