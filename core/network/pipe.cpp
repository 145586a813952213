/*
 * Carries bytes, descriptors and credentials over a connected local stream socket. Reads, writes
 * and object transfers all go through TransferAll, which waits for the descriptor under the
 * stoppers and then makes one non-blocking call, until enough bytes are done. Interrupt and Close
 * act on those waits from outside. An object travels as ancillary data beside a single token byte,
 * and descriptors are acknowledged with a token in return, so both ends must name the same kind of
 * object at the same point of the stream.
 */
#include <network/pipe.h>

#include "partial_reader.h"
#include "socket_message.h"
#include "stopper.h"

#include <network/address.h>
#include <network/errors.h>

#include <common/bytes.h>
#include <common/error_kind.h>

namespace Network
{
namespace
{

constexpr Common::SourceUnit Unit{"core/network/pipe"};
constexpr Common::ErrorKind<char16_t, const char*> PipeErrorRecord{"pipeName,$module"};

// The descriptor stays blocking for whoever it is released to, so each call asks not to block: only the waits between
// the calls can be interrupted.
constexpr int ReceiveFlags = MSG_DONTWAIT;
constexpr int SendFlags = MSG_DONTWAIT | MSG_NOSIGNAL;

/// The one data byte of an object, and also its acknowledgement.
constexpr uint8_t Token = 0;

int AncillaryTypeOf(uint32_t objectType)
{
  return objectType == PIPE_OBJECT_CREDENTIALS ? SCM_CREDENTIALS : SCM_RIGHTS;
}

/// Copies the object out of a received message, and closes every descriptor that came with it otherwise.
bool ExtractObject(const msghdr& received, int ancillaryType, void* data, uint64_t size)
{
  // The kernel drops the descriptors for which there is no room, so too many can look like the right number.
  const bool cut = ancillaryType == SCM_RIGHTS && (received.msg_flags & MSG_CTRUNC);
  bool found = false;
  for (const AncillaryMessage& message : DecodeAncillary(received))
  {
    if (!found && !cut && message.Is(SOL_SOCKET, ancillaryType) && message.Data.size() == size)
    {
      // Only an exact size matches. On 64-bit Linux the room for one 4-byte descriptor,
      // CMSG_SPACE(4), is 24 bytes and holds two; their 8 bytes then differ from 4, and both are
      // closed below.
      std::copy_n(message.Data.data(), size, static_cast<uint8_t*>(data));
      found = true;
    }
    else if (message.Is(SOL_SOCKET, SCM_RIGHTS))
    {
      for (Common::ByteReader descriptors(message.Data); descriptors.Remaining() >= sizeof(int);)
        Common::SafeClose(descriptors.Read<int>());
    }
  }
  return found;
}

class PipeImpl final : public Pipe, public PartialReader
{
public:
  explicit PipeImpl(Common::Descriptor connected) : Handle(std::move(connected)) {}

  ~PipeImpl() override
  {
    // This ends the connection itself, even if the descriptor has duplicates. After Release the
    // handle is empty, so the new owner's connection is left alone.
    if (Handle)
      shutdown(Handle.Get(), SHUT_RDWR);
  }

  bool Write(const void* data, uint64_t size) override
  {
    if (!data || size == 0 || Closed)
      return false;
    return TransferAll(WaitMode::Write, size, [&](uint64_t done) {
      return send(Handle.Get(), static_cast<const uint8_t*>(data) + done, size - done, SendFlags);
    });
  }

  bool SendObject(uint32_t type, const void* data, uint64_t size) override
  {
    if (!MayTransferObject(type, data, size))
      return false;

    uint8_t token = Token;
    iovec vectors[] = {{&token, sizeof token}};
    Common::Bytes ancillary = EncodeAncillary({SOL_SOCKET, AncillaryTypeOf(type), Common::AsBytes(data, size)});
    const msghdr message = MakeMessage(vectors, ancillary);
    // A single byte is sent whole or not at all, so a repeated call cannot send the object twice.
    if (!TransferAll(WaitMode::Write, sizeof token,
                     [&](uint64_t) { return sendmsg(Handle.Get(), &message, SendFlags); }))
      return false;
    // Descriptors count as sent only once the peer's ReceiveObject has written its token back.
    // Credentials get no answer, so waiting for one would block.
    return type == PIPE_OBJECT_CREDENTIALS || Read(&token, sizeof token) != 0;
  }

  uint64_t Read(void* data, uint64_t size) override
  {
    const auto receive = [&](uint64_t done) {
      return recv(Handle.Get(), static_cast<uint8_t*>(data) + done, size - done, ReceiveFlags);
    };
    // All or nothing: bytes that came before a failure are not reported.
    return data && TransferAll(WaitMode::Read, size, receive) ? size : 0;
  }

  uint64_t ReadArrived(void* data, uint64_t size) override
  {
    ssize_t count = 0;
    const auto receive = [&](uint64_t) { return count = recv(Handle.Get(), data, size, ReceiveFlags); };
    // Asking TransferAll for 1 byte makes the first successful receive end the loop, while `count`
    // keeps the true number: with 100 bytes of room and 30 waiting, the result is 30.
    return data && size != 0 && TransferAll(WaitMode::Read, 1, receive) ? count : 0;
  }

  bool ReturnsWhatHasCome() const override { return true; }

  bool ReceiveObject(uint32_t type, void* data, uint64_t size) override
  {
    if (!MayTransferObject(type, data, size))
      return false;

    uint8_t token = 0;
    iovec vectors[] = {{&token, sizeof token}};
    Common::Bytes ancillary(CMSG_SPACE(size));
    msghdr message = MakeMessage(vectors, ancillary);

    const bool credentials = type == PIPE_OBJECT_CREDENTIALS;
    // The kernel passes credentials to a receiver that has this option on, so it is set before the
    // wait.
    if (credentials)
      PassCredentials(true);
    const bool received = TransferAll(WaitMode::Read, sizeof token,
                                      [&](uint64_t) { return recvmsg(Handle.Get(), &message, ReceiveFlags); });
    if (credentials)
      PassCredentials(false);
    else if (received)
      Write(&Token, sizeof Token);
    // The acknowledgement is already out by now: it confirms that the token came, not that the
    // object was accepted.
    return received && ExtractObject(message, AncillaryTypeOf(type), data, size);
  }

  bool Interrupt() override { return Stoppers.Stop(); }

  void Close() override
  {
    // The descriptor stays open until destruction or Release. `Closed` turns away later writes and
    // object transfers, and only the first call stops the waits.
    if (!Closed.exchange(true))
      Stoppers.Stop();
  }

  void Release(Common::Bytes&, std::unique_ptr<SocketDescriptor>& descriptor) override
  {
    descriptor = MakeSocketDescriptor(Handle.Release());
  }

private:
  bool MayTransferObject(uint32_t type, const void* data, uint64_t size) const
  {
    return Unit.Assert(data && size != 0, "objData && objSize") && !Closed &&
           Unit.Assert(type >= PIPE_OBJECT_DESCRIPTORS && type <= PIPE_OBJECT_SOCKETS, "Invalid object type.");
  }

  void PassCredentials(int on) { setsockopt(Handle.Get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on); }

  /// Repeats a system call, which is told how many bytes are done, until all are.
  template <typename Call>
  bool TransferAll(WaitMode mode, uint64_t size, Call call)
  {
    for (uint64_t done = 0; done < size;)
    {
      // poll would ignore a released descriptor and wait for ever.
      if (!Handle || !Stoppers.Wait(Handle.Get(), mode))
        return false;
      // A partial transfer moves `done` on: after 4 of 10 bytes, the next call handles the
      // remaining 6. EAGAIN and EINTR just lead back to the wait, while 0, the end of the stream,
      // counts as failure.
      if (const ssize_t count = call(done); count > 0)
        done += count;
      else if (count == 0 || (errno != EAGAIN && errno != EINTR))
      {
        Stoppers.Break();
        return false;
      }
    }
    return true;
  }

  std::atomic<bool> Closed = false;
  Common::Descriptor Handle;
  StopperPair Stoppers;
};

} // namespace

std::unique_ptr<Pipe> ConnectToNamedPipe(const char* name, uint32_t firstWord)
{
  // A bare name such as "example" becomes "/var/run/example".
  const std::string path = (name[0] == '/' ? "" : "/var/run/") + std::string(name);
  // The path needs room for its terminating zero: sun_path has 108 bytes on Linux, so 107
  // characters is the longest that passes.
  if (path.size() >= sizeof(sockaddr_un::sun_path))
    throw PipeErrorRecord.Make(PIPE_OPEN_FAILED, path.c_str(), Unit.Here());

  Common::Descriptor handle(CreateSocketHandle(AF_UNIX, SOCK_STREAM, 0));
  if (!handle)
    throw PipeErrorRecord.Make(PIPE_OPEN_FAILED, path.c_str(), Unit.Here()).AddPosixError(errno);

  const SocketAddress address = MakeLocalAddress(path);
  if (connect(handle.Get(), &address.Storage.Any, address.Length) != 0)
    throw PipeErrorRecord.Make(PIPE_CONNECT_FAILED, path.c_str(), Unit.Here()).AddPosixError(errno);

  auto pipe = std::make_unique<PipeImpl>(std::move(handle));
  // The first word precedes anything that the caller writes.
  const auto opening = Common::Pack(firstWord);
  pipe->Write(opening.data(), opening.size());
  return pipe;
}

} // namespace Network
