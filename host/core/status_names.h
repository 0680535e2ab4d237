// EFI status values as their names, for the report of what calls returned.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace board::core {

// "EFI_SUCCESS", "EFI_NOT_FOUND", "EFI_WARN_STALE_DATA"; any other value in
// hex. Errors carry the top bit of either native word (bit 31 or bit 63).
std::string StatusText(uint64_t status);

// The 64-bit value of a status name ("EFI_NOT_FOUND" is 0x800000000000000E).
std::optional<uint64_t> StatusNamed(std::string_view name);

}  // namespace board::core
