// The memory-mapped enhanced configuration window over the board's PCI
// configuration space.
#pragma once

#include "host/devices/bus.h"
#include "host/devices/pci_config_space.h"

namespace board::devices {

class EcamWindow : public MemoryDevice {
 public:
  static constexpr uint64_t kBase = 0xE0000000;
  static constexpr uint64_t kSize = 0x10000000;

  explicit EcamWindow(PciConfigSpace& space) : space_(space) {}
  uint64_t Read(uint64_t address, int width) override;
  void Write(uint64_t address, int width, uint64_t value) override;
  std::optional<uint64_t> Peek(uint64_t address, int width) const override;

 private:
  PciConfigSpace& space_;
};

}  // namespace board::devices
