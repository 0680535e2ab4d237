#include "tools/boardsim/report/register_names.h"

#include <fmt/format.h>

#include <array>
#include <map>
#include <string_view>
#include <utility>

#include "host/devices/acpi_pm.h"
#include "host/devices/ecam_window.h"
#include "host/devices/reset_control.h"
#include "host/devices/super_io.h"
#include "tools/boardsim/report/pm1_bits.h"

namespace boardsim {
namespace {

using board::devices::AcpiMmio;
using board::devices::EcamWindow;
using board::devices::Gpe0Block;
using board::devices::Pm1Block;
using board::devices::SuperIo;

struct PortBlock {
  uint16_t first;
  uint16_t last;
  std::string_view name;
  WriteEffect effect;
};

constexpr std::array<PortBlock, 9> kPortBlocks = {{
    {SuperIo::kIndexPort, SuperIo::kIndexPort, "SIO index", WriteEffect::kStore},
    {SuperIo::kDataPort, SuperIo::kDataPort, "SIO data", WriteEffect::kStore},
    {0x80, 0x80, "POST code", WriteEffect::kCommand},
    {0xED, 0xED, "delay port", WriteEffect::kCommand},
    {board::devices::ResetControl::kPort, board::devices::ResetControl::kPort, "reset control",
     WriteEffect::kCommand},
    {Pm1Block::kStatusPort, Pm1Block::kControlPort - 1, "PM1 status", WriteEffect::kClearOnes},
    {Pm1Block::kControlPort, Pm1Block::kLastPort, "PM1 control", WriteEffect::kStore},
    {Gpe0Block::kStatusPort, Gpe0Block::kEnablePort - 1, "GPE0 status", WriteEffect::kClearOnes},
    {Gpe0Block::kEnablePort, Gpe0Block::kLastPort, "GPE0 enable", WriteEffect::kStore},
}};

// A byte inside a wider register says which byte it is. PM1's bits are named
// for an access that starts at the register.
RegisterName InBlock(const PortBlock& block, uint16_t port) {
  std::string byte = port == block.first ? "" : fmt::format(" byte {}", port - block.first);
  RegisterName name{fmt::format("{}{} (0x{:X})", block.name, byte, port), block.effect};
  if (port == Pm1Block::kStatusPort) name.bits = Pm1StatusBits;
  if (port == Pm1Block::kControlPort) name.bits = Pm1ControlBits;
  return name;
}

std::string_view PciName(uint8_t device, uint8_t function, uint16_t offset) {
  // The thermal-limit control of the processor's function 0:18.3.
  if (device == 0x18 && function == 3) {
    if (offset == 0x64) return "thermal-limit enable";
    if (offset == 0x66) return "thermal-limit code";
    if (offset == 0x67) return "thermal-limit control";
  }
  static const std::map<uint16_t, std::string_view> header = {
      {0x00, "identity"},      {0x04, "command"},         {0x06, "status"},
      {0x08, "class code"},    {0x0E, "header type"},     {0x18, "bus numbers"},
      {0x19, "secondary bus"}, {0x1A, "subordinate bus"},
  };
  auto found = header.find(offset);
  return found == header.end() ? "" : found->second;
}

std::string_view SioName(uint8_t device, uint8_t index) {
  static const std::map<std::pair<uint8_t, uint8_t>, std::string_view> names = {
      {{7, 0x71}, "watchdog control"},    {{7, 0x72}, "watchdog mode"},
      {{7, 0x73}, "watchdog count"},      {{7, 0x74}, "watchdog count high"},
      {{7, 0xC9}, "power-policy marker"}, {{4, 0xFA}, "sleep-state control"},
  };
  auto found = names.find({device, index});
  return found == names.end() ? "" : found->second;
}

// The chipset's PM registers that the sleep handlers and the power policy
// set bits in.
std::string_view PmName(uint8_t index) {
  switch (index) {
    case 0x77:
      return "sleep-setting companion";
    case 0xBB:
      return "sleep setting";
    case 0xF0:
      return "S3 wake events";
    default:
      return "";
  }
}

std::string WithName(std::string text, std::string_view name) {
  return name.empty() ? text : fmt::format("{} ({})", text, name);
}

}  // namespace

RegisterName PortRegisterName(uint16_t port) {
  for (const PortBlock& block : kPortBlocks) {
    if (port >= block.first && port <= block.last) return InBlock(block, port);
  }
  return {fmt::format("port 0x{:X}", port)};
}

RegisterName MemoryRegisterName(uint64_t address) {
  if (address >= EcamWindow::kBase && address - EcamWindow::kBase < EcamWindow::kSize) {
    uint64_t offset = address - EcamWindow::kBase;
    return PciRegisterName(
        static_cast<uint8_t>(offset >> 20), static_cast<uint8_t>((offset >> 15) & 0x1F),
        static_cast<uint8_t>((offset >> 12) & 0x7), static_cast<uint16_t>(offset & 0xFFF));
  }
  if (address >= AcpiMmio::kBase && address - AcpiMmio::kBase < AcpiMmio::kSize) {
    uint64_t offset = address - AcpiMmio::kBase;
    if (offset >= AcpiMmio::kPmWindow && offset < AcpiMmio::kPmWindow + 0x100) {
      auto index = static_cast<uint8_t>(offset - AcpiMmio::kPmWindow);
      std::string_view name = PmName(index);
      return {fmt::format("PM reg 0x{:02x} ({}{}0x{:X})", index, name, name.empty() ? "" : ", ",
                          address)};
    }
    // The status byte's bit 3 clears on a written 1; its other bits hold.
    if (offset == AcpiMmio::kStatusByte) {
      return {fmt::format("ACPI status byte (0x{:X})", address), WriteEffect::kClearOnes};
    }
    return {fmt::format("ACPI MMIO +0x{:03x} (0x{:X})", offset, address)};
  }
  return {fmt::format("MMIO 0x{:X}", address)};
}

RegisterName PciRegisterName(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset) {
  return {
      WithName(fmt::format("PCI {:02x}:{:02x}.{:x} reg 0x{:02x}", bus, device, function, offset),
               PciName(device, function, offset))};
}

RegisterName RootBridgeRegisterName(uint64_t address) {
  uint64_t extended = address >> 32;
  auto offset = static_cast<uint16_t>(extended != 0 ? extended : address & 0xFF);
  return PciRegisterName(static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                         static_cast<uint8_t>(address >> 8), offset);
}

std::string SioRegisterName(uint8_t device, uint8_t index) {
  return WithName(fmt::format("SIO dev {} reg 0x{:02x}", device, index), SioName(device, index));
}

RegisterName AccessRegisterName(const board::trace::Event& access) {
  using board::trace::Kind;
  if (access.port) return PortRegisterName(static_cast<uint16_t>(*access.port));
  uint64_t address = access.address.value_or(0);
  if (access.kind == Kind::kPciRead || access.kind == Kind::kPciWrite) {
    return RootBridgeRegisterName(address);
  }
  return MemoryRegisterName(address);
}

}  // namespace boardsim
