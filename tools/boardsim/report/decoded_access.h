// An access of a sweep's sequence as the report names it: the register it
// reaches ("PCI 00:18.3 reg 0x66 (thermal-limit code) <- 0x56"), and for the
// Super I/O chip's index and data ports the logical device and register that
// the accesses before it selected.
#pragma once

#include <cstddef>
#include <string>

#include "tools/boardsim/report/access_sequence.h"

namespace boardsim {

std::string DecodedAccess(const AccessSequence& sequence, size_t index);

}  // namespace boardsim
