// Device paths as the board hands them to images: where the firmware's image
// files live, and the file path of each image.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace board {

// PciRoot(0x0)/Pci(0x14,0x3): the bridge behind which the flash part sits.
std::vector<uint8_t> FlashDevicePath();
// A media file-path node for \EFI\Board\<Name>.efi, then the end node.
std::vector<uint8_t> ImageFilePath(std::string_view module);

// The module that a whole device path names, as a firmware volume's loader
// would find it: the device part must be the flash device's path, and one
// media file-path node ("\EFI\Board\SleepHandlerSmm.efi" names
// SleepHandlerSmm) must follow it, then the end node. Otherwise, why not.
struct NamedModule {
  std::optional<std::string> module;
  std::string problem;
};
NamedModule ModuleNamedBy(std::span<const uint8_t> path);

}  // namespace board
