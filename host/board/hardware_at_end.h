// The registers a boot leaves behind that the next one does not keep: each
// PCI function's configuration header and PM1 status and control, taken as
// the boot ends, for the state a script reads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/devices/acpi_pm.h"
#include "host/devices/pci_config_space.h"

namespace board {

struct HardwareAtEnd {
  uint16_t pm1_status = 0;
  uint16_t pm1_control = 0;
  // By place: "00:18.3" on the root bus, "00:02.1/00.0" behind a bridge
  // (whatever bus number it was given), with its first 256 bytes.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> pci;
};

HardwareAtEnd TakeHardwareAtEnd(const devices::PciConfigSpace& pci, const devices::Pm1Block& pm1);

// {"pm1": {"status", "control"}, "pci": {PLACE: HEX}}
nlohmann::ordered_json HardwareJson(const HardwareAtEnd& hardware);

}  // namespace board
