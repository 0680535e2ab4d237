/*
 * Maps a boot mode number to report text through a lookup table that is built on the first call
 * and shared by later ones.
 */
#include "host/core/boot_mode_names.h"

#include <fmt/format.h>

#include <map>

namespace board::core {

std::string BootModeName(uint32_t mode) {
  static const std::map<uint32_t, std::string> kNames = {
      {0x00, "normal"},
      {0x01, "BOOT_WITH_MINIMAL_CONFIGURATION"},
      {0x02, "BOOT_ASSUMING_NO_CONFIGURATION_CHANGES"},
      {0x03, "BOOT_WITH_FULL_CONFIGURATION_PLUS_DIAGNOSTICS"},
      {0x04, "BOOT_WITH_DEFAULT_SETTINGS"},
      {0x05, "BOOT_ON_S4_RESUME"},
      {0x06, "BOOT_ON_S5_RESUME"},
      {0x07, "BOOT_WITH_MFG_MODE_SETTINGS"},
      {0x10, "BOOT_ON_S2_RESUME"},
      {0x11, "s3"},
      {0x12, "BOOT_ON_FLASH_UPDATE"},
      {0x20, "BOOT_IN_RECOVERY_MODE"},
  };
  auto found = kNames.find(mode);
  // A mode missing from the table, such as 0x13, comes back as "boot mode 0x13".
  return found != kNames.end() ? found->second : fmt::format("boot mode {:#x}", mode);
}

}  // namespace board::core
