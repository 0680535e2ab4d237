// A folder of the process's own for parser targets that read their input
// from a file, as the tool does; removed at exit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace boardsim::fuzz {

const std::filesystem::path& ScratchFolder();

// Replaces the named file of the folder with the bytes and returns its path.
std::filesystem::path WriteScratchFile(const char* name, std::span<const uint8_t> bytes);

}  // namespace boardsim::fuzz
