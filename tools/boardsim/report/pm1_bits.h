// PM1 status and control by their bits, as the ACPI fixed-hardware registers
// name them, so that a report line says "SLP_TYP 5, SLP_EN" where the value
// alone says 0x3400.
#pragma once

#include <cstdint>
#include <string>

namespace boardsim {

// The bits set, by name; bits that have no name show as "bit N". Empty for 0.
std::string Pm1StatusBits(uint64_t value);
// SLP_TYP shows as its number, whenever it is not 0.
std::string Pm1ControlBits(uint64_t value);

}  // namespace boardsim
