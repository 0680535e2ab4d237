// Device paths as the board hands them to images: where the firmware's image
// files live, and the file path of each image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/cpu/engine.h"

namespace board {

// PciRoot(0x0)/Pci(0x14,0x3): the bridge behind which the flash part sits.
std::vector<uint8_t> FlashDevicePath();
// A media file-path node for \EFI\Board\<Name>.efi, then the end node.
std::vector<uint8_t> ImageFilePath(std::string_view module);

// The module named by the last file-path node of a device path in emulated
// memory: "\EFI\Board\SleepHandlerSmm.efi" names SleepHandlerSmm. nullopt
// when the path holds no file-path node or is malformed.
std::optional<std::string> ModuleNamedBy(const cpu::Engine& engine, uint64_t path);

}  // namespace board
