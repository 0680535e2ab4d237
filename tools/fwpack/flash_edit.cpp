#include "tools/fwpack/flash_edit.h"

#include <fmt/format.h>

#include "tools/fwpack/compressed_flash.h"
#include "tools/fwpack/inner_volumes.h"
#include "tools/fwpack/machine_check.h"

namespace fwpack {
namespace {

struct Match {
  std::span<uint8_t> volume;
  size_t index = 0;
};

// The one file the selector names among the inner volumes.
Match FindOne(const std::vector<InnerVolumeView>& volumes, const FileSelector& which) {
  std::vector<Match> matches;
  for (const InnerVolumeView& v : volumes) {
    for (size_t i = 0; i < v.volume.files.size(); ++i) {
      if (which.Matches(v.volume.files[i].file)) matches.push_back({v.bytes, i});
    }
  }
  if (matches.empty()) {
    throw FormatError(
        fmt::format("no file named {} in the compressed volume's inner volumes", which.text()));
  }
  if (matches.size() > 1) {
    throw FormatError(fmt::format("{} files are named {}; name the one meant by its GUID",
                                  matches.size(), which.text()));
  }
  return matches.front();
}

}  // namespace

void RemoveFromFlash(Bytes& flash, const FileSelector& which) {
  EditCompressedVolume(flash, [&](Bytes& decompressed) {
    const Match match = FindOne(InnerVolumesOf(decompressed), which);
    RemoveFileAt(match.volume, match.index);
  });
}

Placement ReplaceInFlash(Bytes& flash, const FileSelector& which, const Bytes& ffs) {
  Placement placement = Placement::kInPlace;
  EditCompressedVolume(flash, [&](Bytes& decompressed) {
    const std::vector<InnerVolumeView> volumes = InnerVolumesOf(decompressed);
    CheckMachinesMatchCores(volumes, std::span(&ffs, 1));
    const Match match = FindOne(volumes, which);
    placement = ReplaceFileAt(match.volume, match.index, ffs);
  });
  return placement;
}

}  // namespace fwpack
