/*
 * Frames and parses gdb's remote packets, "$body#checksum", and converts between numbers, bytes
 * and hex text. PacketReader gathers raw bytes through Feed, and Next cuts one item at a time off
 * the front of buffer_, so a packet may arrive in pieces of any size.
 */
#include "host/debug/gdb_packet.h"

#include <fmt/format.h>

namespace board::debug {
namespace {

constexpr char kStart = '$';
constexpr char kEnd = '#';
constexpr char kEscape = '}';
constexpr char kInterrupt = '\x03';
// Run-length marker: gdb never sends it, but a payload that holds one must
// go escaped.
constexpr char kRunLength = '*';

// The sum is modulo 256 and runs over the body as sent, escapes included. "OK" gives 0x4F + 0x4B =
// 0x9A, hence "$OK#9a".
uint8_t Checksum(std::string_view framed_payload) {
  uint8_t sum = 0;
  for (char c : framed_payload) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  return sum;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Unescape(std::string_view body) {
  std::string payload;
  for (size_t i = 0; i < body.size(); ++i) {
    // The byte after the marker is flipped back with 0x20, so 0x03 becomes '#'. A marker at the
    // very end has nothing to escape and is kept as it is.
    if (body[i] == kEscape && i + 1 < body.size()) {
      payload += static_cast<char>(body[++i] ^ 0x20);
    } else {
      payload += body[i];
    }
  }
  return payload;
}

}  // namespace

std::string FramePacket(std::string_view payload) {
  std::string body;
  for (char c : payload) {
    if (c == kStart || c == kEnd || c == kEscape || c == kRunLength) {
      body += kEscape;
      body += static_cast<char>(c ^ 0x20);
    } else {
      body += c;
    }
  }
  return fmt::format("{}{}{}{:02x}", kStart, body, kEnd, Checksum(body));
}

void PacketReader::Feed(std::string_view bytes) {
  buffer_.append(bytes);
}

std::optional<Incoming> PacketReader::Next() {
  while (!buffer_.empty()) {
    char first = buffer_.front();
    // These bytes count as signals only between packets; inside a body they are data.
    if (first == '+' || first == '-' || first == kInterrupt) {
      buffer_.erase(0, 1);
      if (first == '+') return Incoming{Incoming::Kind::kAck, {}};
      if (first == '-') return Incoming{Incoming::Kind::kNak, {}};
      return Incoming{Incoming::Kind::kInterrupt, {}};
    }
    if (first != kStart) {
      buffer_.erase(0, 1);  // noise between packets
      continue;
    }
    size_t end = buffer_.find(kEnd);
    // A packet is complete with '#' and two digits: "$OK#9a" has end 3 and needs 6 bytes. Until
    // then it stays in buffer_ for the next Feed.
    if (end == std::string::npos || buffer_.size() < end + 3) return std::nullopt;
    std::string_view body(buffer_.data() + 1, end - 1);
    int high = HexDigit(buffer_[end + 1]), low = HexDigit(buffer_[end + 2]);
    bool intact = high >= 0 && low >= 0 && Checksum(body) == high * 16 + low;
    // The body is a view into buffer_, so the item must be built before the erase below.
    Incoming item{intact ? Incoming::Kind::kPacket : Incoming::Kind::kBadPacket,
                  intact ? Unescape(body) : std::string()};
    buffer_.erase(0, end + 3);
    return item;
  }
  return std::nullopt;
}

std::string ToHex(std::span<const uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) text += fmt::format("{:02x}", byte);
  return text;
}

std::optional<std::vector<uint8_t>> FromHex(std::string_view text) {
  // Two digits make a byte, so an odd length is refused; empty text gives an empty vector, not
  // nullopt.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return bytes;
}

std::optional<uint64_t> ParseHexNumber(std::string_view text) {
  // Sixteen digits fill 64 bits exactly, so value cannot overflow.
  if (text.empty() || text.size() > 16) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<uint64_t>(digit);
  }
  return value;
}

std::string HexLittleEndian(uint64_t value, int bytes) {
  std::string text;
  // Lowest byte first: 0x1234 in 4 bytes gives "34120000". The count must not exceed 8, as a shift
  // by 64 is undefined.
  for (int i = 0; i < bytes; ++i) text += fmt::format("{:02x}", (value >> (8 * i)) & 0xFF);
  return text;
}

}  // namespace board::debug
