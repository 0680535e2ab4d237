#include "host/devices/pci_address_text.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <stdexcept>

namespace board::devices {
namespace {

uint8_t Hex(std::string_view digits, unsigned max, std::string_view what) {
  std::string_view plain = digits;
  if (plain.starts_with("0x") || plain.starts_with("0X")) plain.remove_prefix(2);
  unsigned value = 0;
  auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value, 16);
  if (plain.empty() || error != std::errc() || end != plain.data() + plain.size() || value > max) {
    throw std::invalid_argument(fmt::format("'{}' is not a {}", digits, what));
  }
  return static_cast<uint8_t>(value);
}

}  // namespace

PciAddress ParsePciAddress(std::string_view text) {
  size_t colon = text.find(':');
  size_t dot = text.find('.', colon == std::string_view::npos ? 0 : colon);
  if (colon == std::string_view::npos || dot == std::string_view::npos ||
      text.find(':', colon + 1) != std::string_view::npos) {
    throw std::invalid_argument(fmt::format("'{}' is not BUS:DEV.FN (hex, as 00:18.3)", text));
  }
  return {Hex(text.substr(0, colon), 0xFF, "bus number (00 to ff)"),
          Hex(text.substr(colon + 1, dot - colon - 1), 0x1F, "device number (00 to 1f)"),
          Hex(text.substr(dot + 1), 7, "function number (0 to 7)")};
}

}  // namespace board::devices
