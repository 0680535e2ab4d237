// Setup record files: the variable's raw bytes, nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace boardsim {

// A record is a few hundred bytes; a file this large is not one.
constexpr uint64_t kMaxSetupFileSize = 64 << 10;

// The file's bytes. Throws UsageError "cannot read Setup file 'PATH': why",
// for a missing file as for a directory, a device or a file too large.
std::vector<uint8_t> ReadSetupFile(const std::string& path);

}  // namespace boardsim
