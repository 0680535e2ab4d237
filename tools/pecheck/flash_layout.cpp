#include "tools/pecheck/flash_layout.h"

#include <fmt/format.h>

#include "host/image/pe_layout.h"

namespace pecheck {
namespace {

namespace layout = board::image::layout;
using Violations = std::vector<std::string>;

uint64_t AlignUp(uint64_t value) {
  return (value + kFlashFileAlignment - 1) / kFlashFileAlignment * kFlashFileAlignment;
}

uint32_t ReadU32(std::span<const uint8_t> file, size_t offset) {
  if (offset + 4 > file.size()) return 0;
  return file[offset] | file[offset + 1] << 8 | file[offset + 2] << 16 |
         static_cast<uint32_t>(file[offset + 3]) << 24;
}

uint16_t ReadU16(std::span<const uint8_t> file, size_t offset) {
  if (offset + 2 > file.size()) return 0;
  return static_cast<uint16_t>(file[offset] | file[offset + 1] << 8);
}

// Where the section table ends: the headers' own size before rounding.
uint64_t HeadersEnd(std::span<const uint8_t> file) {
  const uint64_t coff = ReadU32(file, layout::dos::kPeHeaderOffset) + layout::kPeSignatureSize;
  const uint64_t sections = ReadU16(file, coff + layout::coff::kSectionCount);
  const uint64_t optional = ReadU16(file, coff + layout::coff::kOptionalHeaderSize);
  return coff + layout::coff::kSize + optional + sections * layout::section::kSize;
}

bool HasRelocationSection(const board::image::PeImage& image) {
  for (const board::image::Section& section : image.sections()) {
    if (section.name == ".reloc") return true;
  }
  return false;
}

void CheckHeaders(const board::image::PeImage& image, std::span<const uint8_t> file,
                  Violations& violations) {
  uint64_t end = HeadersEnd(file);
  // The linker keeps the table entry of a relocation section it was asked
  // for even when the image turns out to need none (x64 code without
  // pointer tables), so that entry counts as header too.
  if (!HasRelocationSection(image)) end += layout::section::kSize;
  const uint64_t wanted = AlignUp(end);
  if (image.size_of_headers() == wanted) return;
  violations.push_back(fmt::format("headers take {:#x} bytes in the file; {:#x} hold them",
                                   image.size_of_headers(), wanted));
}

// Each section's raw data follows the last one's, rounded up to the
// alignment and no further; sections without raw data take no room.
uint64_t CheckSections(const board::image::PeImage& image, Violations& violations) {
  uint64_t end = image.size_of_headers();
  for (const board::image::Section& section : image.sections()) {
    if (section.raw_size == 0) continue;
    if (section.raw_offset != end) {
      violations.push_back(fmt::format("section {} starts at file offset {:#x}, not at {:#x}",
                                       section.name, section.raw_offset, end));
    }
    if (section.raw_size % kFlashFileAlignment != 0 ||
        section.raw_size > AlignUp(section.virtual_size)) {
      violations.push_back(
          fmt::format("section {} takes {:#x} bytes in the file for {:#x} bytes of content",
                      section.name, section.raw_size, section.virtual_size));
    }
    end = section.raw_offset + section.raw_size;
  }
  return end;
}

}  // namespace

std::vector<std::string> FlashLayoutViolations(const board::image::PeImage& image,
                                               std::span<const uint8_t> file) {
  Violations violations;
  if (image.file_alignment() != kFlashFileAlignment) {
    violations.push_back(fmt::format("file alignment is {:#x}; images are stored with {:#x}",
                                     image.file_alignment(), kFlashFileAlignment));
  }
  CheckHeaders(image, file, violations);
  const uint64_t end = CheckSections(image, violations);
  // An unstripped image keeps its symbols after the sections.
  if (image.symbols().empty() && file.size() != end) {
    violations.push_back(fmt::format(
        "the file is {:#x} bytes; its headers and sections end at {:#x}", file.size(), end));
  }
  return violations;
}

}  // namespace pecheck
