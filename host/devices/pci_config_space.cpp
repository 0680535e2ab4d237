#include "host/devices/pci_config_space.h"

namespace board::devices {

void PciConfigSpace::AddFunction(PciAddress address, uint16_t vendor, uint16_t device,
                                 uint32_t class_code) {
  auto& space = functions_[address];
  space.fill(0);
  space[0x00] = static_cast<uint8_t>(vendor);
  space[0x01] = static_cast<uint8_t>(vendor >> 8);
  space[0x02] = static_cast<uint8_t>(device);
  space[0x03] = static_cast<uint8_t>(device >> 8);
  space[0x09] = static_cast<uint8_t>(class_code);        // programming interface
  space[0x0A] = static_cast<uint8_t>(class_code >> 8);   // sub-class
  space[0x0B] = static_cast<uint8_t>(class_code >> 16);  // base class
}

uint8_t PciConfigSpace::ReadByte(PciAddress address, uint16_t offset) const {
  auto found = functions_.find(address);
  if (found == functions_.end() || offset >= kSpaceSize) return 0xFF;
  return found->second[offset];
}

void PciConfigSpace::WriteByte(PciAddress address, uint16_t offset, uint8_t value) {
  auto found = functions_.find(address);
  if (found == functions_.end() || offset >= kSpaceSize) return;
  found->second[offset] = value;
}

namespace {
struct EcamLocation {
  PciAddress function;
  uint16_t offset;
};

EcamLocation Decode(uint64_t address) {
  uint64_t offset = address - EcamWindow::kBase;
  return {{static_cast<uint8_t>(offset >> 20), static_cast<uint8_t>((offset >> 15) & 0x1F),
           static_cast<uint8_t>((offset >> 12) & 0x7)},
          static_cast<uint16_t>(offset & 0xFFF)};
}
}  // namespace

uint64_t EcamWindow::Read(uint64_t address, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width / 8; ++i) {
    EcamLocation at = Decode(address + i);
    value |= uint64_t{space_.ReadByte(at.function, at.offset)} << (8 * i);
  }
  return value;
}

void EcamWindow::Write(uint64_t address, int width, uint64_t value) {
  for (int i = 0; i < width / 8; ++i) {
    EcamLocation at = Decode(address + i);
    space_.WriteByte(at.function, at.offset, static_cast<uint8_t>(value >> (8 * i)));
  }
}

}  // namespace board::devices
