#include "tools/fwpack/inner_volumes.h"

#include "tools/fwpack/pi_formats.h"
#include "tools/fwpack/sections.h"

namespace fwpack {

std::vector<InnerVolumeView> InnerVolumesOf(Bytes& decompressed) {
  std::vector<InnerVolumeView> volumes;
  for (const SectionView& s : ReadSections(decompressed)) {
    if (s.type != pi::section::kTypeFirmwareVolumeImage) continue;
    const size_t offset = static_cast<size_t>(s.body.data() - decompressed.data());
    std::span<uint8_t> bytes = std::span<uint8_t>(decompressed).subspan(offset, s.body.size());
    volumes.push_back({bytes, ReadFirmwareVolume(bytes)});
  }
  return volumes;
}

std::optional<FirmwareFileView> FileOfType(const std::vector<InnerVolumeView>& volumes,
                                           uint8_t type) {
  for (const InnerVolumeView& v : volumes) {
    for (const VolumeFile& f : v.volume.files) {
      if (f.file.type == type) return f.file;
    }
  }
  return std::nullopt;
}

}  // namespace fwpack
