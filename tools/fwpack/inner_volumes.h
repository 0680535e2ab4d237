// The volumes that a compressed main volume's data holds as volume-image
// sections, each with the core it holds, if any.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "tools/fwpack/byte_buffer.h"
#include "tools/fwpack/firmware_volume.h"

namespace fwpack {

inline constexpr uint8_t kTypePeiCore = 0x04;
inline constexpr uint8_t kTypeDxeCore = 0x05;

struct InnerVolumeView {
  std::span<uint8_t> bytes;
  FirmwareVolume volume;
};

// Every volume-image section of the decompressed data, read.
std::vector<InnerVolumeView> InnerVolumesOf(Bytes& decompressed);

// The file of `type` in any of the volumes; nullopt when none holds one.
std::optional<FirmwareFileView> FileOfType(const std::vector<InnerVolumeView>& volumes,
                                           uint8_t type);

}  // namespace fwpack
