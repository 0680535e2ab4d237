// PCI functions as firmware engineers and the report write them: BUS:DEV.FN
// in hex (00:18.3), each number within what PCI addressing can hold.
#pragma once

#include <string_view>

#include "host/devices/pci_config_space.h"

namespace board::devices {

// Throws std::invalid_argument naming the part that is wrong; a "0x" before
// a number is allowed, the digits are hex either way.
PciAddress ParsePciAddress(std::string_view text);

}  // namespace board::devices
