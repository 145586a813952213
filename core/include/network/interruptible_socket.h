// Streams whose blocked reads and writes another thread can end.
//
//   tcp.Serialize(record, descriptor);
//   auto stream = Network::CreateInterruptibleSocket(descriptor->Get());
//   descriptor->Release();
//
// Destroy every such stream before the module is unloaded: its exit waits, without a time-out, until none is left.
#pragma once

#include <network/stream_socket.h>

namespace Network
{

/// InterruptRead ends one wait to read and one wait to write: the present one, or else the next. An interrupted Read
/// returns 0 and an interrupted Write false, even when they had moved some bytes.
class InterruptibleSocket : public StreamSocket
{};

/// Takes a connected stream descriptor, makes it non-blocking and switches Nagle's algorithm off. Throws
/// STOPPER_CREATE_FAILED when the process is out of descriptors; `descriptor` then stays the caller's.
std::unique_ptr<StreamSocket> CreateInterruptibleSocket(uint32_t descriptor);

} // namespace Network
