#include "host/devices/acpi_pm.h"

namespace board::devices {
namespace {
uint32_t Masked(uint32_t value, int width) {
  return width >= 32 ? value : value & ((1u << width) - 1);
}
}  // namespace

// Reading the block has no side effects, so a peek is a plain read.
uint64_t AcpiMmio::Read(uint64_t address, int width) {
  return *Peek(address, width);
}

std::optional<uint64_t> AcpiMmio::Peek(uint64_t address, int width) const {
  uint64_t value = 0;
  for (int i = 0; i < width / 8; ++i) {
    uint64_t offset = address - kBase + i;
    if (offset < kSize) value |= uint64_t{bytes_[offset]} << (8 * i);
  }
  return value;
}

void AcpiMmio::Write(uint64_t address, int width, uint64_t value) {
  constexpr uint8_t kBit3 = 0x08;
  for (int i = 0; i < width / 8; ++i) {
    uint64_t offset = address - kBase + i;
    if (offset >= kSize) continue;
    auto byte = static_cast<uint8_t>(value >> (8 * i));
    if (offset != kStatusByte) {
      bytes_[offset] = byte;
      continue;
    }
    // Bit 3 is a status bit: a 1 clears it (once the source lets go); the
    // other bits are plain.
    uint8_t bit3 = bytes_[offset] & kBit3;
    if ((byte & kBit3) != 0) {
      if (held_clears_ > 0) {
        --held_clears_;
      } else {
        bit3 = 0;
      }
    }
    bytes_[offset] = static_cast<uint8_t>((byte & ~kBit3) | bit3);
  }
}

// Each port decodes the bytes of its own 32-bit register; an access may start
// at any byte of it.
uint32_t Gpe0Block::In(uint16_t port, int width) {
  return *Peek(port, width);
}

std::optional<uint32_t> Gpe0Block::Peek(uint16_t port, int width) const {
  bool status = port < kEnablePort;
  uint32_t shift = 8 * (port - (status ? kStatusPort : kEnablePort));
  return Masked((status ? status_ : enable_) >> shift, width);
}

void Gpe0Block::Out(uint16_t port, int width, uint32_t value) {
  bool status = port < kEnablePort;
  uint32_t shift = 8 * (port - (status ? kStatusPort : kEnablePort));
  uint32_t mask = (width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1) << shift;
  uint32_t bits = (value << shift) & mask;
  if (status) {
    status_ &= ~bits;  // a 1 clears the event
  } else {
    enable_ = (enable_ & ~mask) | bits;
  }
}

}  // namespace board::devices

namespace board::devices {
namespace {
constexpr uint16_t kSleepEnable = 0x2000;
constexpr uint16_t kSleepTypeMask = 0x1C00;
constexpr uint16_t kSleepTypeSoftOff = 0x1400;  // sleep type 5
}  // namespace

uint32_t Pm1Block::In(uint16_t port, int width) {
  if (port == kStatusPort && held_reads_ > 0) {
    --held_reads_;
    status_ |= kPowerButtonStatus;
  }
  return *Peek(port, width);
}

// Only a real read counts against the held button.
std::optional<uint32_t> Pm1Block::Peek(uint16_t port, int width) const {
  bool status = port < kControlPort;
  uint32_t shift = 8 * (port - (status ? kStatusPort : kControlPort));
  return Masked(uint32_t{status ? status_ : control_} >> shift, width);
}

void Pm1Block::Out(uint16_t port, int width, uint32_t value) {
  uint32_t mask = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
  if (port < kControlPort) {
    uint32_t shift = 8 * (port - kStatusPort);
    status_ = static_cast<uint16_t>((status_ & ~((value & mask) << shift)) | stuck_);
    return;
  }
  uint32_t shift = 8 * (port - kControlPort);
  control_ = static_cast<uint16_t>((control_ & ~(mask << shift)) | ((value & mask) << shift));
  if ((control_ & kSleepEnable) != 0) {
    // SLP_EN starts the transition and reads back as 0.
    control_ = static_cast<uint16_t>(control_ & ~kSleepEnable);
    if ((control_ & kSleepTypeMask) == kSleepTypeSoftOff) throw PlatformPowerOff();
  }
}

}  // namespace board::devices
