#include "tools/boardsim/scenario/device_fault.h"

#include <fmt/format.h>

#include <stdexcept>

#include "host/board/board.h"
#include "host/board/setup_record.h"
#include "host/devices/pci_address_text.h"

namespace boardsim {
namespace {

constexpr std::string_view kPciAllOnes = "pci-all-ones=";
constexpr std::string_view kSioIgnoresKey = "sio-ignores-key";
constexpr std::string_view kPm1StatusStuck = "pm1-sts-stuck=";

}  // namespace

DeviceFault ParseDeviceFault(std::string_view text) {
  DeviceFault fault;
  if (text.starts_with(kPciAllOnes)) {
    fault.kind = DeviceFault::Kind::kPciAllOnes;
    fault.pci = board::devices::ParsePciAddress(text.substr(kPciAllOnes.size()));
  } else if (text == kSioIgnoresKey) {
    fault.kind = DeviceFault::Kind::kSioIgnoresKey;
  } else if (text.starts_with(kPm1StatusStuck)) {
    fault.kind = DeviceFault::Kind::kPm1StatusStuck;
    fault.pm1_bits =
        static_cast<uint16_t>(board::ParseNumber(text.substr(kPm1StatusStuck.size()), 0xFFFF));
    if (fault.pm1_bits == 0) throw std::invalid_argument("pm1-sts-stuck needs at least one bit");
  } else {
    throw std::invalid_argument(fmt::format(
        "'{}' is not a device fault: expected pci-all-ones=BUS:DEV.FN, sio-ignores-key or "
        "pm1-sts-stuck=BITS",
        text));
  }
  return fault;
}

void ApplyDeviceFault(const DeviceFault& fault, board::Board& board) {
  switch (fault.kind) {
    case DeviceFault::Kind::kPciAllOnes:
      board.pci().KillFunction(fault.pci);
      return;
    case DeviceFault::Kind::kSioIgnoresKey:
      board.super_io().IgnoreKey();
      return;
    case DeviceFault::Kind::kPm1StatusStuck:
      board.pm1().StickStatus(fault.pm1_bits);
      return;
  }
}

std::string DeviceFaultForms() {
  return "Device faults (--device-fault):\n"
         "  pci-all-ones=BUS:DEV.FN  the PCI function (hex, as 00:18.3) reads all ones and\n"
         "                           ignores writes, as a dead or absent one\n"
         "  sio-ignores-key          the Super I/O chip never enters configuration mode: its\n"
         "                           data port reads 0xFF\n"
         "  pm1-sts-stuck=BITS       these PM1 status bits (0x100: the power button) never\n"
         "                           clear; code that waits for them runs out of its\n"
         "                           instruction budget and the boot ends as hung\n";
}

}  // namespace boardsim
