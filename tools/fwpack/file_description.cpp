#include "tools/fwpack/file_description.h"

#include <fmt/format.h>

#include "tools/fwpack/byte_buffer.h"
#include "tools/fwpack/depex.h"
#include "tools/fwpack/file_selector.h"
#include "tools/fwpack/firmware_file.h"
#include "tools/fwpack/pe_machine.h"
#include "tools/fwpack/pi_formats.h"
#include "tools/fwpack/sections.h"

namespace fwpack {
namespace {

namespace section = pi::section;

constexpr uint8_t kTypeSmmDepex = 0x1C;

bool IsDepex(uint8_t section_type) {
  return section_type == section::kTypePeiDepex || section_type == section::kTypeDxeDepex ||
         section_type == kTypeSmmDepex;
}

}  // namespace

void RefuseWhatIsNoFirmwareFile(std::span<const uint8_t> bytes) {
  if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') {
    throw FormatError("a PE image; pack it first (fwpack pack)");
  }
  if (bytes.size() >= pi::volume::kSignature + 4 &&
      ReadLe(bytes, pi::volume::kSignature, 4) == pi::volume::kSignatureValue) {
    throw FormatError("a flash image; use fwpack list");
  }
}

std::string FileTypeName(uint8_t type) {
  switch (type) {
    case 0x01:
      return "raw";
    case 0x02:
      return "freeform";
    case 0x03:
      return "SEC core";
    case 0x04:
      return "PEI core";
    case 0x05:
      return "DXE core";
    case pi::file::kTypePeim:
      return "PEIM";
    case pi::file::kTypeDriver:
      return "driver";
    case 0x09:
      return "application";
    case 0x0A:
      return "SMM driver";
    case pi::file::kTypeFirmwareVolumeImage:
      return "volume image";
    case pi::file::kTypePad:
      return "pad";
    default:
      return fmt::format("type {:#04x}", type);
  }
}

std::string DescribeStandAloneFile(std::span<const uint8_t> bytes) {
  RefuseWhatIsNoFirmwareFile(bytes);
  const FirmwareFileView f = ReadFirmwareFile(bytes, ErasedBytes::kZeros);
  if (f.size != bytes.size()) throw FormatError("bytes after the file's end");
  std::string depex = "none";
  size_t image_offset = 0;
  bool image = false;
  for (const SectionView& s : ReadSections(f.data)) {
    if (IsDepex(s.type)) depex = DescribeDepex(s.body);
    if (s.type == section::kTypePe32 && !image) {
      image = true;
      image_offset = pi::file::kHeaderSize + static_cast<size_t>(s.body.data() - f.data.data());
    }
  }
  if (!image) throw FormatError("no PE32 section");
  const auto machine = MachineOfFileData(f.data);
  const std::string ui = UiNameOf(f);
  return fmt::format("{} {} {}, {} bytes, data aligned to {}, image at +{:#x} ({}), depex {}",
                     ui.empty() ? "?" : ui, FileTypeName(f.type), f.name.ToString(), f.size,
                     f.data_alignment, image_offset, machine ? MachineName(*machine) : "no machine",
                     depex);
}

}  // namespace fwpack
