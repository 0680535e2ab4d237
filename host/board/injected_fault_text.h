// Injected faults as users write them, IMAGE:SERVICE[#N][=STATUS], checked
// against the board's modules and the services it serves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/injected_faults.h"

namespace board {

// Every service the board serves, and those of them that can be made to
// fail, sorted.
const std::vector<std::string>& ServedServices();
const std::vector<std::string>& FailableServices();

// Throws std::invalid_argument with one line naming the problem (and, for an
// unknown name, the valid ones).
core::InjectedFault ParseInjectedFault(std::string_view text);

// An error status by name (EFI_NOT_FOUND) or number, in its 64-bit form; a
// number may also be given in the 32-bit form (0x8000000E).
uint64_t ParseErrorStatus(std::string_view text);

// "IMAGE:SERVICE#N=STATUS", with the status by name where it has one.
std::string InjectedFaultText(const core::InjectedFault& fault);

}  // namespace board
