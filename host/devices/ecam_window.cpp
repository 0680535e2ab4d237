/*
 * Turns a memory access in the window into a configuration cycle by splitting the address into
 * bus, device, function and register offset.
 */
#include "host/devices/ecam_window.h"

namespace board::devices {
namespace {

struct EcamLocation {
  PciAddress function;
  uint16_t offset;
};

EcamLocation Decode(uint64_t address) {
  uint64_t offset = address - EcamWindow::kBase;
  // For example, 0xE011A004 leaves 0x11A004: bus 1, device 3, function 2, register 4.
  return {{static_cast<uint8_t>(offset >> 20), static_cast<uint8_t>((offset >> 15) & 0x1F),
           static_cast<uint8_t>((offset >> 12) & 0x7)},
          static_cast<uint16_t>(offset & 0xFFF)};
}

}  // namespace

uint64_t EcamWindow::Read(uint64_t address, int width) {
  EcamLocation at = Decode(address);
  return space_.Read(at.function, at.offset, width / 8);
}

void EcamWindow::Write(uint64_t address, int width, uint64_t value) {
  EcamLocation at = Decode(address);
  space_.Write(at.function, at.offset, width / 8, value);
}

// A function that the cycle does not reach holds no register to overwrite.
std::optional<uint64_t> EcamWindow::Peek(uint64_t address, int width) const {
  EcamLocation at = Decode(address);
  // Read gives all ones for an unrouted function, which a register could also hold, so the route
  // is checked first.
  if (!space_.Route(at.function)) return std::nullopt;
  return space_.Read(at.function, at.offset, width / 8);
}

}  // namespace board::devices
