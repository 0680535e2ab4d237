#include "host/devices/acpi_pm.h"

namespace board::devices {

uint64_t AcpiMmio::Read(uint64_t address, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width / 8; ++i) {
    uint64_t offset = address - kBase + i;
    if (offset < kSize) value |= uint64_t{bytes_[offset]} << (8 * i);
  }
  return value;
}

void AcpiMmio::Write(uint64_t address, int width, uint64_t value) {
  for (int i = 0; i < width / 8; ++i) {
    uint64_t offset = address - kBase + i;
    if (offset < kSize) bytes_[offset] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// Each port decodes the bytes of its own 32-bit register; an access may start
// at any byte of it.
uint32_t Gpe0Block::In(uint16_t port, int width) {
  bool status = port < kEnablePort;
  uint32_t shift = 8 * (port - (status ? kStatusPort : kEnablePort));
  uint32_t value = (status ? status_ : enable_) >> shift;
  return width >= 32 ? value : value & ((1u << width) - 1);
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
