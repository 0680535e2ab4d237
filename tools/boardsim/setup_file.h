// Setup record files: the variable's raw bytes, nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace boardsim {

// The file's bytes, or nothing when it cannot be read; callers say where
// the name came from.
std::optional<std::vector<uint8_t>> ReadSetupFile(const std::string& path);

}  // namespace boardsim
