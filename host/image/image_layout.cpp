// Placing the file's parts where they lie in memory, and moving the result to
// another address.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "host/image/pe_layout.h"
#include "host/image/pe_reading.h"

namespace board::image::detail {

std::vector<uint8_t> MapImage(const ByteReader& file, const OptionalHeader& optional,
                              std::span<const Section> sections) {
  std::vector<uint8_t> image(optional.size_of_image, 0);
  const auto headers = file.Bytes(0, optional.size_of_headers);
  std::copy(headers.begin(), headers.end(), image.begin());
  for (const Section& section : sections) {
    // File alignment pads the raw data past the section's end, and the tail
    // of a section without raw data (.bss) stays zero.
    const uint32_t length = std::min(section.raw_size, section.virtual_size);
    if (length == 0) continue;
    const auto data = file.Bytes(section.raw_offset, length);
    std::copy(data.begin(), data.end(), image.begin() + section.virtual_address);
  }
  return image;
}

void ApplyRelocation(std::span<uint8_t> image, const Relocation& relocation, uint64_t delta) {
  if (relocation.type == layout::relocation::kHighLow) {
    const auto value = LoadLittleEndian<uint32_t>(image, relocation.rva);
    StoreLittleEndian<uint32_t>(image, relocation.rva, value + static_cast<uint32_t>(delta));
  } else {
    const auto value = LoadLittleEndian<uint64_t>(image, relocation.rva);
    StoreLittleEndian<uint64_t>(image, relocation.rva, value + delta);
  }
}

}  // namespace board::image::detail
