// The steps PeImage::Parse takes, one part of the image each. Every step
// checks the part it reads and throws ImageError when it is malformed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/image/byte_reader.h"
#include "host/image/pe_image.h"

namespace board::image::detail {

struct CoffHeader {
  Machine machine = Machine::kX64;
  uint16_t section_count = 0;
  uint32_t symbol_table_offset = 0;
  uint32_t symbol_count = 0;
  uint64_t optional_header_offset = 0;
  uint16_t optional_header_size = 0;
  uint16_t characteristics = 0;
};

struct DataDirectory {
  uint32_t rva = 0;
  uint32_t size = 0;
};

struct OptionalHeader {
  bool pe32_plus = false;
  uint32_t entry_rva = 0;
  uint64_t image_base = 0;
  uint32_t section_alignment = 0;
  uint32_t file_alignment = 0;
  uint32_t size_of_image = 0;
  uint32_t size_of_headers = 0;
  uint16_t subsystem = 0;
  DataDirectory imports;
  DataDirectory relocations;
};

// The names too long for a symbol record or a section header; empty when the
// image carries no symbol table.
class StringTable {
 public:
  static StringTable Locate(const ByteReader& file, const CoffHeader& coff);
  bool empty() const { return strings_.empty(); }
  // Offsets count from the start of the table, its own size field included.
  std::string NameAt(uint32_t offset) const;

 private:
  std::span<const uint8_t> strings_;
};

// Offset of the "PE\0\0" signature, from the DOS header.
uint64_t ReadPeHeaderOffset(const ByteReader& file);
CoffHeader ReadCoffHeader(const ByteReader& file, uint64_t pe_header_offset);
OptionalHeader ReadOptionalHeader(const ByteReader& file, const CoffHeader& coff);
std::vector<Section> ReadSectionTable(const ByteReader& file, const CoffHeader& coff,
                                      const OptionalHeader& optional, const StringTable& strings);
std::vector<Symbol> ReadSymbols(const ByteReader& file, const CoffHeader& coff,
                                std::span<const Section> sections, const StringTable& strings);

// The image as it lies in memory at its own image base.
std::vector<uint8_t> MapImage(const ByteReader& file, const OptionalHeader& optional,
                              std::span<const Section> sections);

// These read from the mapped image, since directories are addressed by RVA.
std::vector<Relocation> ReadRelocations(const ByteReader& image, DataDirectory directory,
                                        bool pe32_plus);
size_t CountImports(const ByteReader& image, DataDirectory directory);

void ApplyRelocation(std::span<uint8_t> image, const Relocation& relocation, uint64_t delta);

}  // namespace board::image::detail
