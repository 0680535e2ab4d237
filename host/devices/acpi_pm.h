// The chipset's ACPI block: the byte registers of the ACPI MMIO block at
// 0xFED80000 (the PM register window at +0x300 among them), and the GPE0
// status (write 1 to clear) and enable registers at I/O ports 0x820 and
// 0x824, 16 bits each.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>

#include "host/devices/bus.h"

namespace board::devices {

class AcpiMmio : public MemoryDevice {
 public:
  static constexpr uint64_t kBase = 0xFED80000;
  static constexpr uint64_t kSize = 0x1000;
  static constexpr uint64_t kPmWindow = 0x300;

  uint64_t Read(uint64_t address, int width) override;
  void Write(uint64_t address, int width, uint64_t value) override;
  std::optional<uint64_t> Peek(uint64_t address, int width) const override;

  uint8_t PmRegister(uint8_t index) const { return bytes_[kPmWindow + index]; }
  void SetPmRegister(uint8_t index, uint8_t value) { bytes_[kPmWindow + index] = value; }
  uint8_t Byte(uint64_t offset) const { return bytes_.at(offset); }
  void SetByte(uint64_t offset, uint8_t value) { bytes_.at(offset) = value; }
  // The status byte at +0x286: bit 3 is cleared by writing 1, but only after
  // the given number of such writes (a source that keeps asserting it).
  static constexpr uint64_t kStatusByte = 0x286;
  void HoldStatusBit3(int writes) { held_clears_ = writes; }

 private:
  std::array<uint8_t, kSize> bytes_{};
  int held_clears_ = 0;
};

// Sleeping with SLP_EN and sleep type 5 turns the platform off; thrown through
// the running code like a reset.
class PlatformPowerOff : public std::runtime_error {
 public:
  PlatformPowerOff() : std::runtime_error("platform powered off") {}
};

// ACPI PM1 event and control registers at I/O 0x800: PM1 status (16-bit,
// write 1 to clear) and PM1 control at 0x804 (16-bit; SLP_TYP in bits 10-12,
// SLP_EN in bit 13).
class Pm1Block : public PortDevice {
 public:
  static constexpr uint16_t kStatusPort = 0x800;
  static constexpr uint16_t kControlPort = 0x804;
  static constexpr uint16_t kLastPort = 0x807;
  static constexpr uint16_t kPowerButtonStatus = 0x0100;

  uint32_t In(uint16_t port, int width) override;
  void Out(uint16_t port, int width, uint32_t value) override;
  std::optional<uint32_t> Peek(uint16_t port, int width) const override;

  uint16_t status() const { return status_; }
  uint16_t control() const { return control_; }
  void SetStatus(uint16_t value) { status_ = value; }
  void SetControl(uint16_t value) { control_ = value; }
  // The power-button status bit stays set for this many reads of PM1 status,
  // whatever is written (a button still held).
  void HoldPowerButtonStatus(int reads) { held_reads_ = reads; }
  // Status bits whose source never lets go: they read as set whatever is
  // written to clear them.
  void StickStatus(uint16_t bits) {
    stuck_ |= bits;
    status_ |= bits;
  }

 private:
  uint16_t status_ = 0;
  uint16_t control_ = 0;
  int held_reads_ = 0;
  uint16_t stuck_ = 0;
};

class Gpe0Block : public PortDevice {
 public:
  static constexpr uint16_t kStatusPort = 0x820;
  static constexpr uint16_t kEnablePort = 0x824;
  static constexpr uint16_t kLastPort = 0x827;

  uint32_t In(uint16_t port, int width) override;
  void Out(uint16_t port, int width, uint32_t value) override;
  std::optional<uint32_t> Peek(uint16_t port, int width) const override;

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
