/*
 * Converts GUIDs between registry text and 16 bytes in which the first three fields are
 * little-endian and the last eight bytes keep their text order. Parse and ToString apply the same
 * order in opposite directions, so a parsed GUID prints back the same, in upper case. Malformed
 * text throws std::invalid_argument.
 */
#include "host/core/guid.h"

#include <fmt/format.h>

#include <stdexcept>

namespace board::core {
namespace {

// Takes either letter case but exactly the given number of digits. The callers ask for 8 at most,
// so the value cannot overflow.
uint64_t ParseHexField(std::string_view text, size_t digits) {
  if (text.size() != digits) throw std::invalid_argument("malformed GUID");
  uint64_t value = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) throw std::invalid_argument("malformed GUID");
    value = value * 16 + static_cast<uint64_t>(digit);
  }
  return value;
}

}  // namespace

Guid Guid::Parse(std::string_view text) {
  // The length is tested first, so the fixed indexes here and the substr calls below stay inside
  // the text.
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
      text[23] != '-') {
    throw std::invalid_argument("malformed GUID");
  }
  Guid guid;
  uint64_t data1 = ParseHexField(text.substr(0, 8), 8);
  uint64_t data2 = ParseHexField(text.substr(9, 4), 4);
  uint64_t data3 = ParseHexField(text.substr(14, 4), 4);
  // Lowest byte first: EC87D643 is stored as 43 D6 87 EC.
  for (int i = 0; i < 4; ++i) guid.bytes[i] = static_cast<uint8_t>(data1 >> (8 * i));
  for (int i = 0; i < 2; ++i) guid.bytes[4 + i] = static_cast<uint8_t>(data2 >> (8 * i));
  for (int i = 0; i < 2; ++i) guid.bytes[6 + i] = static_cast<uint8_t>(data3 >> (8 * i));
  std::string_view tail = text.substr(19, 4);
  guid.bytes[8] = static_cast<uint8_t>(ParseHexField(tail.substr(0, 2), 2));
  guid.bytes[9] = static_cast<uint8_t>(ParseHexField(tail.substr(2, 2), 2));
  for (int i = 0; i < 6; ++i) {
    guid.bytes[10 + i] = static_cast<uint8_t>(ParseHexField(text.substr(24 + 2 * i, 2), 2));
  }
  return guid;
}

std::string Guid::ToString() const {
  const auto& b = bytes;
  return fmt::format(
      "{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-"
      "{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}",
      b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
      b[15]);
}

}  // namespace board::core
