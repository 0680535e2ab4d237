// PCI configuration space of the board's functions, one 4 KiB space each.
// A function that is absent reads as all ones and ignores writes.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <tuple>

#include "host/devices/bus.h"

namespace board::devices {

struct PciAddress {
  uint8_t bus = 0;
  uint8_t device = 0;
  uint8_t function = 0;
  auto operator<=>(const PciAddress&) const = default;
};

class PciConfigSpace {
 public:
  static constexpr size_t kSpaceSize = 4096;

  // Adds a function with its identity and class; its other bytes start zero.
  void AddFunction(PciAddress address, uint16_t vendor, uint16_t device, uint32_t class_code);
  bool Present(PciAddress address) const { return functions_.contains(address); }

  uint8_t ReadByte(PciAddress address, uint16_t offset) const;
  void WriteByte(PciAddress address, uint16_t offset, uint8_t value);

 private:
  std::map<PciAddress, std::array<uint8_t, kSpaceSize>> functions_;
};

// The memory-mapped enhanced configuration window over the same space.
class EcamWindow : public MemoryDevice {
 public:
  static constexpr uint64_t kBase = 0xE0000000;
  static constexpr uint64_t kSize = 0x10000000;

  explicit EcamWindow(PciConfigSpace& space) : space_(space) {}
  uint64_t Read(uint64_t address, int width) override;
  void Write(uint64_t address, int width, uint64_t value) override;

 private:
  PciConfigSpace& space_;
};

}  // namespace board::devices
