// The two data directories a firmware loader cares about: base relocations,
// which it must apply, and imports, which no firmware image may have.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host/image/pe_layout.h"
#include "host/image/pe_reading.h"

namespace board::image::detail {
namespace {

namespace rel = layout::relocation;

// A PE32 image runs with 32-bit pointers: a 64-bit fixup in it would patch
// four bytes beyond the pointer.
uint32_t PatchWidth(uint16_t type, uint64_t rva, bool pe32_plus) {
  switch (type) {
    case rel::kHighLow:
      return 4;
    case rel::kDir64:
      if (!pe32_plus) throw ImageError("64-bit relocation at RVA " + Hex(rva) + " in a PE32 image");
      return 8;
    default:
      throw ImageError("unknown relocation type " + std::to_string(type) + " at RVA " + Hex(rva));
  }
}

// The sum of RVA and size is left to Contains, which cannot wrap. Callers run this before they
// walk a directory.
void CheckDirectoryInImage(const ByteReader& image, DataDirectory directory,
                           const std::string& what) {
  if (!image.Contains(directory.rva, directory.size)) {
    throw ImageError(what + " directory (" + Hex(directory.size) + " bytes at RVA " +
                     Hex(directory.rva) + ") runs past the end of the image");
  }
}

// Too little room for a header counts as size 0 and fails the first test below. A size that passes
// is at least a header long, so the caller's walk moves forward, and it ends within the directory
// on a whole entry.
uint32_t CheckedBlockSize(const ByteReader& image, uint64_t block, uint64_t directory_end) {
  const uint64_t room = directory_end - block;
  const uint32_t size = room < rel::kBlockHeaderSize ? 0 : image.U32(block + rel::kBlockSizeField);
  if (size < rel::kBlockHeaderSize || size > room || size % rel::kEntrySize != 0) {
    throw ImageError("relocation block at RVA " + Hex(block) + " with size " + Hex(size) +
                     " does not fit its directory");
  }
  return size;
}

void ReadBlock(const ByteReader& image, uint64_t block, uint32_t block_size, bool pe32_plus,
               std::vector<Relocation>& relocations) {
  // Held in 64 bits, so that adding an offset to a page near 4 GiB cannot wrap back into the
  // image.
  const uint64_t page = image.U32(block);
  for (uint64_t at = block + rel::kBlockHeaderSize; at < block + block_size;
       at += rel::kEntrySize) {
    const uint16_t entry = image.U16(at);
    // The top four bits are the type, the low twelve the offset in the page: entry 0xA010 in page
    // 0x3000 is type 10 at RVA 0x3010.
    const auto type = static_cast<uint16_t>(entry >> 12);
    const uint64_t rva = page + (entry & 0x0FFFu);
    // Padding entries patch nothing; they must be passed over before PatchWidth, which would
    // reject their type.
    if (type == rel::kAbsolute) continue;
    if (!image.Contains(rva, PatchWidth(type, rva, pe32_plus))) {
      throw ImageError("relocation at RVA " + Hex(rva) + " patches past the end of the image");
    }
    relocations.push_back({static_cast<uint32_t>(rva), type});
  }
}

}  // namespace

// Blocks lie back to back, each giving its own size. CheckedBlockSize keeps every step within the
// directory, so the walk ends exactly at its end.
std::vector<Relocation> ReadRelocations(const ByteReader& image, DataDirectory directory,
                                        bool pe32_plus) {
  if (directory.size == 0) return {};
  CheckDirectoryInImage(image, directory, "relocation");
  std::vector<Relocation> relocations;
  const uint64_t end = uint64_t{directory.rva} + directory.size;
  for (uint64_t block = directory.rva; block < end;) {
    const uint32_t size = CheckedBlockSize(image, block, end);
    ReadBlock(image, block, size, pe32_plus, relocations);
    block += size;
  }
  return relocations;
}

// Counts descriptors, one for each DLL, without reading the names they point to.
size_t CountImports(const ByteReader& image, DataDirectory directory) {
  if (directory.rva == 0 || directory.size == 0) return 0;
  CheckDirectoryInImage(image, directory, "import");
  constexpr uint32_t kSize = layout::import::kDescriptorSize;
  // Only whole descriptors count: with 20-byte descriptors, a directory of 50 bytes holds two at
  // most and its last 10 bytes are ignored.
  size_t count = 0;
  // The list ends at an all-zero descriptor or with the directory.
  for (uint64_t at = directory.rva; at + kSize <= uint64_t{directory.rva} + directory.size;
       at += kSize) {
    const auto descriptor = image.Bytes(at, kSize);
    if (std::all_of(descriptor.begin(), descriptor.end(), [](uint8_t b) { return b == 0; })) break;
    ++count;
  }
  return count;
}

}  // namespace board::image::detail
