// Addresses and field values in error messages read best in hex.
#pragma once

#include <charconv>
#include <cstdint>
#include <iterator>
#include <string>

namespace board::image::detail {

inline std::string Hex(uint64_t value) {
  char digits[16];
  const auto result = std::to_chars(std::begin(digits), std::end(digits), value, 16);
  return "0x" + std::string(digits, result.ptr);
}

}  // namespace board::image::detail
