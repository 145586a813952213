/*
 * Replaces the network with a fixed run of bytes: reads consume it in order, while writes and
 * settings report success and do nothing.
 */
#pragma once

#include <common/bytes.h>
#include <network/stream_socket.h>

/// A peer that sends the fuzzer's input, and swallows what is written.
class ScriptedStream : public Network::StreamSocket
{
public:
  explicit ScriptedStream(Common::ByteView script) : Script(script) {}

  uint64_t Read(void* data, uint64_t size, void*, uint64_t, bool) override
  {
    // The size is cut to what is left, so a script of 5 bytes answers reads of 4 with 4, then 1,
    // then 0 bytes.
    const Common::ByteView bytes = Script.ReadBytes(std::min<uint64_t>(size, Script.Remaining()));
    std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(data));
    return bytes.size();
  }

  bool Write(const void*, uint64_t, const void*, uint64_t, const void*, uint64_t) override { return true; }
  bool SetNoDelay(bool) override { return true; }
  bool SetKeepAlive() override { return true; }
  bool InterruptRead() override { return true; }
  void Shutdown() override {}
  void Serialize(Common::Bytes&, std::unique_ptr<Network::SocketDescriptor>&) override {}
  Network::Socket* GetSocket() override { return nullptr; }
  uint32_t QueryTransport() override { return Network::TRANSPORT_TCP; }

private:
  Common::ByteReader Script;
};
