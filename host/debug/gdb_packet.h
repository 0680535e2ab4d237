// The gdb remote protocol's framing: "$payload#checksum" packets, the
// acknowledgements "+" and "-", the interrupt byte, and the hex and escape
// encodings of payloads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace board::debug {

// A packet ready to send: the payload escaped where it must be, its
// checksum appended.
std::string FramePacket(std::string_view payload);

// What arrives from gdb, taken apart byte by byte as it comes.
struct Incoming {
  enum class Kind { kPacket, kBadPacket, kInterrupt, kAck, kNak };
  Kind kind;
  std::string payload;  // a packet's, unescaped
};

class PacketReader {
 public:
  // Feeds received bytes; complete items come out of Next().
  void Feed(std::string_view bytes);
  std::optional<Incoming> Next();

 private:
  std::string buffer_;
};

std::string ToHex(std::span<const uint8_t> bytes);
// Hex digits two by two; nullopt when any is not hex or the count is odd.
std::optional<std::vector<uint8_t>> FromHex(std::string_view text);
// A number in hex (no prefix), as addresses and lengths come.
std::optional<uint64_t> ParseHexNumber(std::string_view text);
// Little-endian bytes of a value, as registers travel.
std::string HexLittleEndian(uint64_t value, int bytes);

}  // namespace board::debug
