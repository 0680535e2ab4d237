// Names for the timeline's access slices, as the report's lines name the
// registers: "SIO dev 7 reg 0x73 (watchdog count) = 0x3c", "PCI 00:18.3 reg
// 0x66 (thermal-limit code) = 0x56", "PM1 control (0x804) = 0x3400 (SLP_TYP 5,
// SLP_EN)".
#pragma once

#include "host/board/timeline.h"

namespace boardsim {

// Follows the Super I/O chip's protocol through the accesses it is given, so
// it must see every access of the run in order.
board::AccessNamer ReportAccessNamer();

}  // namespace boardsim
