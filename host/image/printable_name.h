// Names read from an image (sections, symbols) are shown to people, in
// messages, reports and JSON, and never trusted: a byte that is not printable
// ASCII, or the backslash that escapes, becomes \xNN.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace board::image {

inline std::string PrintableName(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name;
  for (uint8_t byte : bytes) {
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      name += static_cast<char>(byte);
    } else {
      name += {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xF]};
    }
  }
  return name;
}

}  // namespace board::image
