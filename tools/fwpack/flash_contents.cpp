#include "tools/fwpack/flash_contents.h"

#include <fmt/format.h>

#include <algorithm>

#include "tools/fwpack/file_selector.h"
#include "tools/fwpack/guid.h"
#include "tools/fwpack/lzma_alone.h"
#include "tools/fwpack/pi_formats.h"
#include "tools/fwpack/sections.h"

namespace fwpack {
namespace {

namespace section = pi::section;
namespace fv = pi::volume;

const Guid kLzmaSectionGuid = *Guid::Parse("EE4E5898-3914-4259-9D6E-DC7BD79403CF");

// What every compressed section of one image may decode to together, and
// how deep volumes and compressed sections may nest: far beyond any board's
// flash (OVMF's holds one compressed section of 13 MiB, three levels down),
// and a bound on what a crafted image can make fwpack allocate.
constexpr uint64_t kLargestDecodedTotal = 256u << 20;
constexpr size_t kDeepestVolume = 6;
// Volumes of a flash start on boundaries of this many bytes.
constexpr size_t kVolumeStep = 0x1000;

bool VolumeStartsAt(std::span<const uint8_t> flash, size_t offset) {
  return offset + fv::kSignature + 4 <= flash.size() &&
         ReadLe(flash, offset + fv::kSignature, 4) == fv::kSignatureValue;
}

}  // namespace

FlashContents FlashContents::Read(std::span<const uint8_t> flash) {
  if (!VolumeStartsAt(flash, 0)) throw FormatError("no firmware volume at offset 0");
  FlashContents contents;
  size_t offset = 0;
  while (offset < flash.size()) {
    if (!VolumeStartsAt(flash, offset)) {
      offset = AlignUp(offset + 1, kVolumeStep);
      continue;
    }
    const size_t before = contents.volumes_.size();
    contents.ReadVolume(flash.subspan(offset), fmt::format("at {:#x}", offset), 0, false);
    offset += contents.volumes_[before].volume.length;
  }
  return contents;
}

void FlashContents::ReadVolume(std::span<const uint8_t> bytes, const std::string& place,
                               size_t depth, bool compressed) {
  if (depth > kDeepestVolume) throw FormatError("volumes nest deeper than fwpack reads");
  ListedVolume listed{place, depth, compressed, ReadFirmwareVolume(bytes), {}};
  for (const VolumeFile& entry : listed.volume.files) {
    listed.files.push_back(
        {entry, bytes.subspan(entry.offset, entry.file.size), UiNameOf(entry.file)});
  }
  const size_t index = volumes_.size();
  volumes_.push_back(std::move(listed));
  // The volume is listed before the volumes its files hold.
  for (size_t i = 0; i < volumes_[index].files.size(); ++i) {
    const FirmwareFileView file = volumes_[index].files[i].entry.file;
    if (!HoldsSections(file.type)) continue;
    ReadSectionsOf(file.data, fmt::format("{} > file {}", place, file.name.ToString()), depth,
                   compressed);
  }
}

void FlashContents::ReadSectionsOf(std::span<const uint8_t> data, const std::string& place,
                                   size_t depth, bool compressed) {
  for (const SectionView& s : ReadSections(data)) {
    if (s.type == section::kTypeFirmwareVolumeImage) {
      ReadVolume(s.body, fmt::format("{} > section at {:#x}", place, s.offset), depth + 1,
                 compressed);
    } else if (s.type == section::kTypeGuidDefined) {
      Decompress(s.body, s.size - s.body.size(),
                 fmt::format("{} > LZMA section at {:#x}", place, s.offset), depth);
    }
  }
}

// A GUID-defined section's body begins with its GUID, the data offset
// (from the section's start) and the attributes.
void FlashContents::Decompress(std::span<const uint8_t> body, size_t header,
                               const std::string& place, size_t depth) {
  constexpr size_t kGuidFields = section::kGuidDefinedHeaderSize - section::kHeaderSize;
  if (body.size() < kGuidFields) throw FormatError(place + ": GUID-defined section cut short");
  Guid guid;
  std::copy_n(body.begin(), guid.bytes.size(), guid.bytes.begin());
  if (guid != kLzmaSectionGuid) return;  // a section fwpack cannot open, listed as it is
  const size_t data_offset = ReadLe(body, 16, 2);
  if (data_offset < header + kGuidFields || data_offset - header > body.size()) {
    throw FormatError(place + ": the compressed section's data offset does not fit");
  }
  const uint64_t room = kLargestDecodedTotal - decoded_size_;
  decoded_.push_back(
      std::make_unique<Bytes>(DecodeLzmaAlone(body.subspan(data_offset - header), room)));
  decoded_size_ += decoded_.back()->size();
  // A compressed section inside compressed data counts as a level too, so
  // that a chain of them ends at the limit, not at the end of the stack.
  if (depth + 1 > kDeepestVolume) throw FormatError(place + ": compressed sections nest too deep");
  ReadSectionsOf(*decoded_.back(), place, depth + 1, true);
}

}  // namespace fwpack
