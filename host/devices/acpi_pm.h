// The chipset's ACPI block: the byte registers of the ACPI MMIO block at
// 0xFED80000 (the PM register window at +0x300 among them), and the GPE0
// status (write 1 to clear) and enable registers at I/O ports 0x820 and
// 0x824, 16 bits each.
#pragma once

#include <array>
#include <cstdint>

#include "host/devices/bus.h"

namespace board::devices {

class AcpiMmio : public MemoryDevice {
 public:
  static constexpr uint64_t kBase = 0xFED80000;
  static constexpr uint64_t kSize = 0x1000;
  static constexpr uint64_t kPmWindow = 0x300;

  uint64_t Read(uint64_t address, int width) override;
  void Write(uint64_t address, int width, uint64_t value) override;

  uint8_t PmRegister(uint8_t index) const { return bytes_[kPmWindow + index]; }
  void SetPmRegister(uint8_t index, uint8_t value) { bytes_[kPmWindow + index] = value; }
  uint8_t Byte(uint64_t offset) const { return bytes_.at(offset); }
  void SetByte(uint64_t offset, uint8_t value) { bytes_.at(offset) = value; }

 private:
  std::array<uint8_t, kSize> bytes_{};
};

class Gpe0Block : public PortDevice {
 public:
  static constexpr uint16_t kStatusPort = 0x820;
  static constexpr uint16_t kEnablePort = 0x824;
  static constexpr uint16_t kLastPort = 0x827;

  uint32_t In(uint16_t port, int width) override;
  void Out(uint16_t port, int width, uint32_t value) override;

  uint32_t status() const { return status_; }
  uint32_t enable() const { return enable_; }
  // Raises events as the hardware would; software clears them.
  void SetStatus(uint32_t value) { status_ = value; }
  void SetEnable(uint32_t value) { enable_ = value; }

 private:
  uint32_t status_ = 0;
  uint32_t enable_ = 0;
};

}  // namespace board::devices
