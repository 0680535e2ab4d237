// Which processor an image in a firmware file is built for, read from its
// PE32 or TE section, so that a module is never put where it cannot run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace fwpack {

// The machine field of the first PE32 or TE image among a file's
// sections; nullopt when the file holds neither or the header is cut short.
std::optional<uint16_t> MachineOfFileData(std::span<const uint8_t> file_data);

// "IA-32 (0x014c)", "x64 (0x8664)", ... for messages.
std::string MachineName(uint16_t machine);

}  // namespace fwpack
