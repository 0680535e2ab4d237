#include "tools/fwpack/guid.h"

#include <fmt/format.h>

namespace fwpack {
namespace {

std::optional<uint8_t> HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// The text names the first three fields as little-endian numbers and the
// last eight bytes in order: which stored byte each pair of digits fills.
constexpr int kByteOfDigitPair[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr size_t kTextLength = 36;

bool IsDashPosition(size_t i) {
  return i == 8 || i == 13 || i == 18 || i == 23;
}

}  // namespace

std::optional<Guid> Guid::Parse(std::string_view text) {
  if (text.size() != kTextLength) return std::nullopt;
  Guid guid;
  size_t pair = 0;
  for (size_t i = 0; i < text.size(); i += 2) {
    if (IsDashPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
    }
    auto high = HexDigit(text[i]);
    auto low = HexDigit(text[i + 1]);
    if (!high || !low || pair == 16) return std::nullopt;
    guid.bytes[kByteOfDigitPair[pair++]] = static_cast<uint8_t>(*high << 4 | *low);
  }
  if (pair != 16) return std::nullopt;
  return guid;
}

std::string Guid::ToString() const {
  std::string text;
  for (size_t pair = 0; pair < 16; ++pair) {
    if (pair == 4 || pair == 6 || pair == 8 || pair == 10) text += '-';
    text += fmt::format("{:02X}", bytes[kByteOfDigitPair[pair]]);
  }
  return text;
}

}  // namespace fwpack
