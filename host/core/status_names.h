// EFI status values as their names, for the report of what calls returned.
#pragma once

#include <cstdint>
#include <string>

namespace board::core {

// "EFI_SUCCESS", "EFI_NOT_FOUND", "EFI_WARN_STALE_DATA"; any other value in
// hex. Errors carry the top bit of either native word (bit 31 or bit 63).
std::string StatusText(uint64_t status);

}  // namespace board::core
