// Flash images as `fwpack list` and `insert` read them: any bytes. Every
// volume, compressed or not, is read as list reads it; the main volume, its
// compressed file and the inner volumes it decompresses to (within the
// decompression limit) are read, and a small PEIM file is added to the PEI
// volume; what is refused ends in FormatError, fwpack's one line. A flash
// that takes the file keeps its size and reads back as a volume, and so
// does the flash with the file removed again.
#include <cstdint>
#include <vector>

#include "tools/fwpack/compressed_flash.h"
#include "tools/fwpack/file_selector.h"
#include "tools/fwpack/firmware_file.h"
#include "tools/fwpack/firmware_volume.h"
#include "tools/fwpack/flash_contents.h"
#include "tools/fwpack/flash_edit.h"
#include "tools/fwpack/guid.h"

namespace {

// A PEIM of one raw section, as fwpack pack would write it.
constexpr const char* kSmallPeimName = "0D5C4F39-3B41-4E27-9F2C-7E5A1D8B6C03";

const fwpack::Bytes& SmallPeim() {
  static const fwpack::Bytes file =
      fwpack::BuildFirmwareFile(*fwpack::Guid::Parse(kSmallPeimName), 0x06,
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
  try {
    FlashContents::Read(std::span(data, size));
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
  // Taken out again, it leaves a flash that reads, of the same size, without it.
  RemoveFromFlash(flash, FileSelector(kSmallPeimName));
  if (flash.size() != size) __builtin_trap();
  const FlashContents contents = FlashContents::Read(flash);
  for (const ListedVolume& volume : contents.volumes()) {
    for (const ListedFile& file : volume.files) {
      if (FileSelector(kSmallPeimName).Matches(file.entry.file)) __builtin_trap();
    }
  }
  return 0;
}
