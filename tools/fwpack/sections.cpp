/*
 * Builds and parses runs of sections in one byte buffer. The writer checks a body, zero-fills to a
 * 4-byte boundary, adds a raw filler section if the body needs more alignment, then appends header
 * and body. The reader steps through the same layout by the sizes in the headers and returns views
 * into the caller's bytes, which must outlive them.
 */
#include "tools/fwpack/sections.h"

#include <fmt/format.h>

#include "tools/fwpack/pi_formats.h"

namespace fwpack {
namespace {

// A section whose 3-byte size is all ones carries its real size in the
// 4 bytes after the common header.
constexpr size_t kExtendedSizeMarker = 0xFFFFFF;
constexpr size_t kExtendedHeaderSize = 8;

void AppendHeader(Bytes& data, size_t size, uint8_t type) {
  AppendLe(data, 3, size);
  data.push_back(type);
}

}  // namespace

// Both arguments are multiples of 4, so a gap always has room for the filler's own header. With
// body_offset 4 and alignment 16 the filler takes 12 bytes, the real header lands at 12 and its
// body at 16.
void SectionWriter::AddPadding(size_t body_offset, size_t body_alignment) {
  size_t aligned = AlignUp(body_offset, body_alignment);
  if (aligned == body_offset) return;
  // The raw section takes the gap, its own header included.
  size_t pad_size = aligned - body_offset;
  AppendHeader(data_, pad_size, pi::section::kTypeRaw);
  data_.resize(data_.size() + pad_size - pi::section::kHeaderSize, 0);
}

void SectionWriter::Add(uint8_t type, std::span<const uint8_t> body, size_t body_alignment) {
  if (body_alignment == 0 || (body_alignment & (body_alignment - 1)) != 0 ||
      body_alignment < pi::section::kAlignment) {
    throw FormatError(
        fmt::format("section alignment {} is not a power of two of at least 4", body_alignment));
  }
  size_t size = pi::section::kHeaderSize + body.size();
  // Checked before data_ is touched, so a refused section leaves the buffer as it was.
  if (size >= kExtendedSizeMarker) {
    throw FormatError(fmt::format("section of {} bytes needs the extended size form", size));
  }
  data_.resize(AlignUp(data_.size(), pi::section::kAlignment), 0);
  AddPadding(data_.size() + pi::section::kHeaderSize, body_alignment);
  AppendHeader(data_, size, type);
  data_.insert(data_.end(), body.begin(), body.end());
  alignment_ = std::max(alignment_, body_alignment);
}

std::vector<SectionView> ReadSections(std::span<const uint8_t> data) {
  std::vector<SectionView> sections;
  size_t offset = 0;
  while (offset < data.size()) {
    if (offset + pi::section::kHeaderSize > data.size()) {
      throw FormatError(fmt::format("section header at {:#x} runs past the data", offset));
    }
    size_t size = ReadLe(data, offset, 3);
    size_t header = pi::section::kHeaderSize;
    if (size == kExtendedSizeMarker) {
      size = ReadLe(data, offset + header, 4);
      header = kExtendedHeaderSize;
    }
    // A size below its own header is refused too; a size of 0 would otherwise keep the loop at the
    // same offset.
    if (size < header || offset + size > data.size()) {
      throw FormatError(
          fmt::format("section at {:#x} has size {:#x}, which does not fit", offset, size));
    }
    sections.push_back(
        {data[offset + 3], offset, size, data.subspan(offset + header, size - header)});
    offset += size;
    // Sections lie on 4-byte boundaries; the gap after the last one is
    // not part of the data.
    size_t next = AlignUp(offset, pi::section::kAlignment);
    if (next >= data.size()) break;
    offset = next;
  }
  return sections;
}

}  // namespace fwpack
