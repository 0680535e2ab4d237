// Everything a flash image holds, read for showing and for taking files
// out: its volumes, the volumes inside their files (compressed ones
// decoded), and every file of each.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tools/fwpack/byte_buffer.h"
#include "tools/fwpack/firmware_volume.h"

namespace fwpack {

struct ListedFile {
  VolumeFile entry;
  std::span<const uint8_t> bytes;  // header and data, as the volume holds them
  std::string ui_name;
};

struct ListedVolume {
  std::string place;  // "0x0" in the flash, or the file and section holding it
  size_t depth = 0;   // 0 for a volume of the flash itself
  bool compressed = false;
  FirmwareVolume volume;
  std::vector<ListedFile> files;
};

class FlashContents {
 public:
  // Throws FormatError when a volume, file or section does not read, or
  // when no volume starts at the image's first byte.
  static FlashContents Read(std::span<const uint8_t> flash);
  const std::vector<ListedVolume>& volumes() const { return volumes_; }

 private:
  void ReadVolume(std::span<const uint8_t> bytes, const std::string& place, size_t depth,
                  bool compressed);
  void ReadSectionsOf(std::span<const uint8_t> data, const std::string& place, size_t depth,
                      bool compressed);
  void Decompress(std::span<const uint8_t> section_body, size_t header, const std::string& place,
                  size_t depth);

  std::vector<std::unique_ptr<Bytes>> decoded_;  // what the listed spans of compressed data see
  uint64_t decoded_size_ = 0;
  std::vector<ListedVolume> volumes_;
};

}  // namespace fwpack
