// The fields of the OEM hook caller's records that the report shows.
#pragma once

#include <string>

#include "host/board/oem_hook_caller.h"

namespace boardsim {

// "clock 400 MHz, timing [0 0 0 0 0 0 0 0 0], switch 0"
std::string OemFields(const board::OemRecords& records);

}  // namespace boardsim
