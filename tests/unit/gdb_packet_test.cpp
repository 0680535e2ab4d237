// The remote protocol's framing as gdb writes and reads it.
#include <gtest/gtest.h>

#include "host/debug/gdb_packet.h"

namespace board::debug {
namespace {

TEST(GdbPacket, FramesWithChecksumAndEscapesTheProtocolsOwnBytes) {
  EXPECT_EQ(FramePacket("OK"), "$OK#9a");
  EXPECT_EQ(FramePacket(""), "$#00");
  // '#', '$', '}' and '*' travel as '}' and the byte xor 0x20.
  EXPECT_EQ(FramePacket("a#b"),
            "$a}\x03"
            "b#43");
  EXPECT_EQ(FramePacket("}"), "$}]#da");
  EXPECT_EQ(FramePacket("*"), "$}\n#87");
}

TEST(GdbPacket, ReadsPacketsAcknowledgementsAndInterruptsAsTheyArrive) {
  PacketReader reader;
  reader.Feed("+$g#6");
  auto ack = reader.Next();
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->kind, Incoming::Kind::kAck);
  EXPECT_FALSE(reader.Next()) << "half a packet is not one";
  reader.Feed("7\x03$m10,4#00-");
  auto packet = reader.Next();
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->kind, Incoming::Kind::kPacket);
  EXPECT_EQ(packet->payload, "g");
  EXPECT_EQ(reader.Next()->kind, Incoming::Kind::kInterrupt);
  EXPECT_EQ(reader.Next()->kind, Incoming::Kind::kBadPacket) << "wrong checksum";
  EXPECT_EQ(reader.Next()->kind, Incoming::Kind::kNak);
  EXPECT_FALSE(reader.Next());
}

TEST(GdbPacket, UnescapesWhatItReads) {
  PacketReader reader;
  std::string framed = FramePacket("X10,2:}#");
  reader.Feed(framed);
  auto packet = reader.Next();
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->kind, Incoming::Kind::kPacket);
  EXPECT_EQ(packet->payload, "X10,2:}#");
}

TEST(GdbPacket, HexNumbersAndBytes) {
  EXPECT_EQ(ParseHexNumber("10401020"), 0x10401020u);
  EXPECT_EQ(ParseHexNumber("ffffffffffffffff"), ~0ull);
  EXPECT_FALSE(ParseHexNumber(""));
  EXPECT_FALSE(ParseHexNumber("12g"));
  EXPECT_FALSE(ParseHexNumber("10000000000000000")) << "wider than 64 bits";
  EXPECT_EQ(FromHex("00ff7a"), (std::vector<uint8_t>{0x00, 0xFF, 0x7A}));
  EXPECT_FALSE(FromHex("abc"));
  EXPECT_FALSE(FromHex("zz"));
  EXPECT_EQ(HexLittleEndian(0x10401020, 8), "2010401000000000");
}

}  // namespace
}  // namespace board::debug
