// What the board calls the registers that accesses reach: the port blocks,
// the ACPI MMIO block, PCI configuration registers and the Super I/O chip's.
#pragma once

#include <cstdint>
#include <string>

#include "host/trace/trace.h"

namespace boardsim {

// How a write acts on its register, which decides how the change reads.
enum class WriteEffect {
  kStore,      // the written value replaces the old one
  kClearOnes,  // each 1 written clears that status bit
  kCommand,    // the write sets something going; what it replaced tells nothing
};

struct RegisterName {
  std::string text;  // "PM1 control (0x804)", "PCI 00:02.1 reg 0x18 (bus numbers)"
  WriteEffect effect = WriteEffect::kStore;
  // Names a value's bits where the register has named bits (PM1).
  std::string (*bits)(uint64_t value) = nullptr;
};

RegisterName PortRegisterName(uint16_t port);
// The ACPI MMIO block and, through the ECAM window, PCI configuration space.
RegisterName MemoryRegisterName(uint64_t address);
RegisterName PciRegisterName(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset);
// A root-bridge I/O protocol address: bus, device, function and register,
// with the extended register in the upper half when it is used.
RegisterName RootBridgeRegisterName(uint64_t address);
std::string SioRegisterName(uint8_t device, uint8_t index);

// The register an access of the trace reaches, by its kind and place.
RegisterName AccessRegisterName(const board::trace::Event& access);

}  // namespace boardsim
