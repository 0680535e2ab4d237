// Flash images as `fwpack insert` reads them: any bytes. The main volume,
// its compressed file and the inner volumes it decompresses to (within the
// decompression limit) are read, and a small PEIM file is added to the PEI
// volume; what is refused ends in FormatError, fwpack's one line. A flash
// that takes the file keeps its size and reads back as a volume.
#include <cstdint>
#include <vector>

#include "tools/fwpack/compressed_flash.h"
#include "tools/fwpack/firmware_file.h"
#include "tools/fwpack/firmware_volume.h"
#include "tools/fwpack/guid.h"

namespace {

// A PEIM of one raw section, as fwpack pack would write it.
const fwpack::Bytes& SmallPeim() {
  static const fwpack::Bytes file =
      fwpack::BuildFirmwareFile(*fwpack::Guid::Parse("0D5C4F39-3B41-4E27-9F2C-7E5A1D8B6C03"), 0x06,
                                fwpack::Bytes{0x08, 0x00, 0x00, 0x19, 1, 2, 3, 4}, 4);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fwpack;
  try {
    ReadFirmwareVolume(std::span(data, size));
  } catch (const FormatError&) {
  }
  Bytes flash(data, data + size);
  try {
    DecompressedMainVolume(flash);
    InsertIntoCompressedVolume(flash, InnerVolume::kPei, std::vector<Bytes>{SmallPeim()});
  } catch (const FormatError&) {
    return 0;
  }
  if (flash.size() != size) __builtin_trap();
  ReadFirmwareVolume(flash);
  return 0;
}
