// Boot modes as a report names them.
#pragma once

#include <cstdint>
#include <string>

namespace board::core {

// The two modes the command line names keep its words ("normal", "s3");
// every other mode goes by its PI name ("BOOT_ON_S4_RESUME"), an unknown
// one by its number.
std::string BootModeName(uint32_t mode);

}  // namespace board::core
