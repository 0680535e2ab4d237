#include "tools/fwpack/compressed_flash.h"

#include <fmt/format.h>

#include <algorithm>

#include "tools/fwpack/file_description.h"
#include "tools/fwpack/firmware_volume.h"
#include "tools/fwpack/guid.h"
#include "tools/fwpack/inner_volumes.h"
#include "tools/fwpack/lzma_alone.h"
#include "tools/fwpack/machine_check.h"
#include "tools/fwpack/pi_formats.h"
#include "tools/fwpack/sections.h"

namespace fwpack {
namespace {

namespace file = pi::file;
namespace section = pi::section;

const Guid kLzmaSectionGuid = *Guid::Parse("EE4E5898-3914-4259-9D6E-DC7BD79403CF");

// Firmware decompresses its main volume into memory of its own during PEI,
// below 4 GiB; no board's comes near this (OVMF's is 13 MiB), and a stream
// that claims more is refused before it is decoded.
constexpr uint64_t kLargestDecompressedVolume = 256u << 20;

// Where the compressed file and its section lie in the flash image.
struct CompressedFile {
  FirmwareVolume main;
  VolumeFile file;
  size_t section_offset = 0;  // from the flash image's start
  size_t data_offset = 0;     // of the LZMA data, from the section's start
  std::span<const uint8_t> compressed;
};

CompressedFile FindCompressedFile(std::span<const uint8_t> flash) {
  CompressedFile found;
  found.main = ReadFirmwareVolume(flash);
  const auto& files = found.main.files;
  auto image = std::find_if(files.begin(), files.end(), [](const VolumeFile& f) {
    return f.file.type == file::kTypeFirmwareVolumeImage;
  });
  if (image == files.end()) throw FormatError("the main volume holds no volume-image file");
  // The file is rewritten in place with a new size: nothing may follow it.
  if (image + 1 != files.end()) {
    throw FormatError("files follow the compressed volume-image file; fwpack cannot move them");
  }
  found.file = *image;
  const std::vector<SectionView> sections = ReadSections(found.file.file.data);
  if (sections.size() != 1 || sections[0].type != section::kTypeGuidDefined) {
    throw FormatError("the volume-image file is not one GUID-defined section");
  }
  const SectionView& guided = sections[0];
  if (guided.size - guided.body.size() != section::kHeaderSize) {
    throw FormatError(
        "the compressed section uses the extended size form, which fwpack does not write");
  }
  // The GUID, the data offset and the attributes follow the common header.
  if (guided.size < section::kGuidDefinedHeaderSize) {
    throw FormatError(
        fmt::format("the volume-image file's section ({} bytes) is shorter than a "
                    "GUID-defined section's header",
                    guided.size));
  }
  const std::span<const uint8_t> whole = found.file.file.data.subspan(guided.offset, guided.size);
  Guid guid;
  std::copy_n(whole.begin() + section::kGuidDefinedGuid, guid.bytes.size(), guid.bytes.begin());
  if (guid != kLzmaSectionGuid) {
    throw FormatError("the volume-image file's section is not LZMA-compressed");
  }
  found.section_offset = found.file.offset + file::kHeaderSize + guided.offset;
  found.data_offset = ReadLe(whole, section::kGuidDefinedDataOffset, 2);
  if (found.data_offset < section::kGuidDefinedHeaderSize || found.data_offset > whole.size()) {
    throw FormatError("the compressed section's data offset does not fit");
  }
  found.compressed = whole.subspan(found.data_offset);
  return found;
}

// The inner volume's bytes within the decompressed data.
std::span<uint8_t> FindInnerVolume(const std::vector<InnerVolumeView>& volumes,
                                   InnerVolume target) {
  const uint8_t core = target == InnerVolume::kPei ? kTypePeiCore : kTypeDxeCore;
  for (const InnerVolumeView& v : volumes) {
    for (const VolumeFile& f : v.volume.files) {
      if (f.file.type == core) return v.bytes;
    }
  }
  throw FormatError(fmt::format("no inner volume holds the {} core",
                                target == InnerVolume::kPei ? "PEI" : "DXE"));
}

// A PEIM goes where the PEI core finds it, a driver where the DXE core does.
void CheckFilesBelongIn(InnerVolume target, std::span<const Bytes> files) {
  for (const Bytes& ffs : files) {
    RefuseWhatIsNoFirmwareFile(ffs);
    const uint8_t type = ReadFirmwareFile(ffs, ErasedBytes::kZeros).type;
    constexpr uint8_t kTypeSmm = 0x0A;
    if (type == file::kTypePeim && target == InnerVolume::kDxe) {
      throw FormatError("a PEIM goes into the pei volume, where the PEI core finds it");
    }
    const bool driver = type == file::kTypeDriver || type == kTypeSmm;
    if (driver && target == InnerVolume::kPei) {
      throw FormatError(fmt::format(
          "a file of type {:#04x} goes into the dxe volume, where the DXE core finds it", type));
    }
  }
}

// The compressed file again, around new LZMA data: same name, type and
// attributes, the section header as it was but for its size.
Bytes RebuildCompressedFile(std::span<const uint8_t> flash, const CompressedFile& old,
                            std::span<const uint8_t> compressed) {
  const size_t section_size = old.data_offset + compressed.size();
  if (section_size > section::kLargestSize) {
    throw FormatError("the recompressed section needs the extended size form");
  }
  // Everything up to the LZMA data is copied from the old section, GUID and attributes included;
  // then only the three size bytes change. A size of 0x012345 is stored as 45 23 01.
  Bytes data(flash.begin() + static_cast<std::ptrdiff_t>(old.section_offset),
             flash.begin() + static_cast<std::ptrdiff_t>(old.section_offset + old.data_offset));
  WriteLe(data, 0, 3, section_size);
  data.insert(data.end(), compressed.begin(), compressed.end());

  return RebuildFirmwareFile(old.file.file, data, old.main.erased);
}

}  // namespace

InnerVolume InnerVolumeNamed(std::string_view name) {
  if (name == "pei") return InnerVolume::kPei;
  if (name == "dxe") return InnerVolume::kDxe;
  throw FormatError(fmt::format("no inner volume named '{}' (pei or dxe)", name));
}

Bytes DecompressedMainVolume(std::span<const uint8_t> flash) {
  return DecodeLzmaAlone(FindCompressedFile(flash).compressed, kLargestDecompressedVolume);
}

void EditCompressedVolume(Bytes& flash, const std::function<void(Bytes&)>& edit) {
  const CompressedFile old = FindCompressedFile(flash);
  Bytes decompressed = DecodeLzmaAlone(old.compressed, kLargestDecompressedVolume);
  edit(decompressed);
  const Bytes compressed = EncodeLzmaAlone(decompressed, LzmaAloneDictionarySize(old.compressed));
  const Bytes rebuilt = RebuildCompressedFile(flash, old, compressed);

  const size_t start = old.file.offset;
  if (start + rebuilt.size() > old.main.length) {
    throw FormatError("the recompressed file no longer fits in the main volume");
  }
  const uint8_t erased = old.main.erased == ErasedBytes::kOnes ? 0xFF : 0x00;
  std::fill(flash.begin() + static_cast<std::ptrdiff_t>(start),
            flash.begin() + static_cast<std::ptrdiff_t>(old.main.length), erased);
  std::copy(rebuilt.begin(), rebuilt.end(), flash.begin() + static_cast<std::ptrdiff_t>(start));
  // The rewritten main volume must read as the firmware will read it.
  ReadFirmwareVolume(flash);
}

void InsertIntoCompressedVolume(Bytes& flash, InnerVolume target, std::span<const Bytes> files) {
  CheckFilesBelongIn(target, files);
  EditCompressedVolume(flash, [&](Bytes& decompressed) {
    const std::vector<InnerVolumeView> volumes = InnerVolumesOf(decompressed);
    CheckMachinesMatchCores(volumes, files);
    AppendFiles(FindInnerVolume(volumes, target), files);
  });
}

}  // namespace fwpack
