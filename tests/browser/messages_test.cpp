/*
 * Feeds bytes written out in hex to the parser of browse replies and to the receiver of commands,
 * and compares what comes out. Malformed input has to be refused without a partial result. Receive
 * puts the bytes through a socket pair, so the commands take the path of a real connection. The
 * last test pins the exact text of session group keys.
 */
#include "browsing.h"

#include <browser/browse_messages.h>
#include <browser/connection.h>
#include <network/interruptible_socket.h>
#include <support/sockets.h>

namespace
{

TEST(BrowseReply, IsReadInBothVersions)
{
  // Seven entries of six bytes, 42 in all. Version 0 puts them at 20 and the name at 62 (hex 3e);
  // version 1 has four more header bytes, hence 24 and 66.
  const char* const table = "0100 0100 0300  ffff 0000 0000  0200 0900 0900  0200 0200 0200"
                            "ffff 0000 0000  ffff 0000 0000  0500 0100 0100";
  for (const std::string header : {"aaaa 0000 9426 6400 78563412 3e00 0200 1400 0700",
                                   "aaaa 0100 9426 6400 78563412 4200 0200 1800 0700 bbbbbbbb"})
  {
    const Common::Bytes datagram = Hex(header + table + "4100 ac20");
    const auto reply = Network::BrowseReply::Parse(datagram);
    ASSERT_TRUE(reply) << header;
    EXPECT_EQ(std::tie(reply->TcpPort, reply->Capabilities, reply->ComputerId, reply->Name),
              std::tuple(9876, 0x64, 0x12345678u, u"A€"));
    using testing::FieldsAre;
    using testing::Pair;
    // Positions count the entries that are not ffff, repeated ones included, so 5 gets 3. The
    // repeated 2 keeps its first position, 1, but takes the later versions.
    EXPECT_THAT(reply->GetComponents(),
                ElementsAre(Pair(1, FieldsAre(1, 3, 0)), Pair(2, FieldsAre(2, 2, 1)), Pair(5, FieldsAre(1, 1, 3))));
    // Lists also finds ffff, which GetComponents leaves out.
    EXPECT_TRUE(reply->Lists(5) && reply->Lists(0xFFFF) && !reply->Lists(3));
  }
}

TEST(BrowseReply, IsRefusedUnlessAllLiesBetweenTheHeaderAndTheEnd)
{
  // The header comes to 20 bytes, hex 14: an offset of 13 lies inside it and 15 beyond the end.
  const auto parses = [](const std::string& version, const std::string& rest) {
    return Network::BrowseReply::Parse(Hex("0000" + version + "0100 0000 01000000" + rest)).has_value();
  };
  EXPECT_TRUE(parses("0000", "1400 0000 1400 0000"));
  EXPECT_TRUE(parses("0000", "1400 0200 1800 0000 4100 4200"));
  // A name with a NUL would be listed as the text before it, which may be another computer's name.
  for (const char* rest :
       {"1400 0000 1400 00", "1300 0000 1400 0000", "1400 0000 1300 0000", "1500 0000 1400 0000", "1400 0000 1500 0000",
        "1400 0100 1400 0000 41", "1400 0000 1400 0100 0100010001", "1400 0200 1800 0000 4100 0000",
        "1400 0200 1800 0000 0000 4200", "1400 0100 1600 0000 0000"})
    EXPECT_FALSE(parses("0000", rest)) << rest;
  // Offset 20 lies inside the 24-byte header of version 1.
  EXPECT_FALSE(parses("0100", "1400 0000 1400 0000 00000000"));
  EXPECT_FALSE(parses("0200", "1800 0000 1800 0000 00000000"));
}

/// The commands that can be received from these bytes, up to the first failure.
std::vector<std::pair<uint32_t, Common::Bytes>> Receive(const Common::Bytes& sent)
{
  auto [descriptor, peer] = ConnectedPair();
  peer.Send(sent);
  // Closing makes the receiver meet an end instead of waiting for more.
  peer.Close();
  Connection connection(CreateInterruptibleSocket(descriptor.Release()));
  std::vector<std::pair<uint32_t, Common::Bytes>> commands;
  uint32_t command = 0;
  CommandBuffer data;
  while (ReceiveCommand(connection, command, data))
    commands.emplace_back(command, data);
  // A failure clears the results of the command before it.
  EXPECT_EQ(command, 0);
  EXPECT_THAT(data, IsEmpty());
  return commands;
}

TEST(Connection, ReceivesCommandsAndSkipsTheRestOfTheirMessages)
{
  using testing::Pair;
  const std::string padding(2 * 10'000, 'e');
  // The length covers the four bytes of command and size, the data and the padding: 4 + 2 + 10,000
  // = 10,006, hex 2716.
  EXPECT_THAT(Receive(Hex("16270000 0400 0200 'ab'" + padding + "04000000 0700 0000  05000000 0100 0100 'c'")),
              ElementsAre(Pair(4, Hex("'ab'")), Pair(7, IsEmpty()), Pair(1, Hex("'c'"))));
  for (const char* broken : {"0400", "00000000 04000000 0700 0000", "03000000 0700 0000", "05000000 0700 0200 'ab'",
                             "06000000 0700 0200 'a'"})
    EXPECT_THAT(Receive(Hex(broken)), IsEmpty()) << broken;
}

TEST(Connection, AllocatesNothingByTheLengthThatThePeerDeclares)
{
  const auto peakAddressSpaceKb = [] {
    const std::string status = ReadFile("/proc/self/status");
    return std::stoull(status.substr(status.find("VmPeak:") + sizeof "VmPeak:"));
  };
  // The peak never falls, so even a buffer already freed would show.
  const uint64_t before = peakAddressSpaceKb();
  EXPECT_THAT(Receive(Hex("ffffffff 0400 0000 'and little more'")), SizeIs(1));
  // The limit is 1 GiB in kB; the declared length is almost 4 GiB.
  EXPECT_LT(peakAddressSpaceKb() - before, 1 << 20);
}

TEST(SessionGroupKey, IsTheDigestOfTheCredentials)
{
  // Bytes are not padded to two digits, hence 0x0 and 0x4.
  EXPECT_EQ(SessionGroupKey({}), u"0xd40x1d0x8c0xd90x8f00xb20x40xe90x800x90x980xec0xf80x420x7e");
  EXPECT_EQ(SessionGroupKey({u"u", u"p"}), u"0x280xa30x6d0xdb0xd50xd40x480xe80xc0x9c0xdc0xb90x300x460x10x5d");
  EXPECT_EQ(SessionGroupKey({u"", u"p"}), u"0xc40x1c0xdb0xc20x380x190xff0x770xc30xd10xc30x5c0x990xb70x9d0x28");
}

} // namespace
