// Hardware that misbehaves as real boards do: a PCI function that has died,
// a Super I/O chip that never answers its key, a PM1 status bit that never
// clears.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/devices/pci_config_space.h"

namespace board {
class Board;
}

namespace boardsim {

struct DeviceFault {
  enum class Kind { kPciAllOnes, kSioIgnoresKey, kPm1StatusStuck };
  Kind kind = Kind::kPciAllOnes;
  board::devices::PciAddress pci;  // kPciAllOnes
  uint16_t pm1_bits = 0;           // kPm1StatusStuck
};

// Throws std::invalid_argument naming the problem.
DeviceFault ParseDeviceFault(std::string_view text);

// Sets the fault on the board before its first boot; it lasts the run.
void ApplyDeviceFault(const DeviceFault& fault, board::Board& board);

// The forms, for --help.
std::string DeviceFaultForms();

}  // namespace boardsim
