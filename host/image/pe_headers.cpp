// The DOS stub, the PE signature, the COFF file header, the optional header
// and the section table.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host/image/pe_layout.h"
#include "host/image/pe_reading.h"
#include "host/image/printable_name.h"

namespace board::image::detail {
namespace {

namespace lo = layout::optional;

// Firmware images are a few pages; a corrupt SizeOfImage must not make the
// reader allocate gigabytes before it notices anything else.
constexpr uint32_t kMaxImageSize = 64u << 20;

// Only a value that matches an enumerator is cast, so later code may take a machine other than x64
// to be IA-32, as the test in IsPe32Plus does.
Machine CheckedMachine(uint16_t value) {
  if (value != static_cast<uint16_t>(Machine::kIa32) &&
      value != static_cast<uint16_t>(Machine::kX64)) {
    throw ImageError("unsupported machine " + Hex(value) +
                     "; expected IA-32 (0x14c) or x64 (0x8664)");
  }
  return static_cast<Machine>(value);
}

// The magic selects the field offsets for the rest of the optional header, so it must be known and
// must agree with the machine before anything else there is read.
bool IsPe32Plus(uint16_t magic, Machine machine) {
  if (magic != lo::kMagicPe32 && magic != lo::kMagicPe32Plus) {
    throw ImageError("unknown optional header magic " + Hex(magic));
  }
  const bool pe32_plus = magic == lo::kMagicPe32Plus;
  // Both sides are booleans, so this rejects either mixture: PE32+ with IA-32, or PE32 with x64.
  if (pe32_plus != (machine == Machine::kX64)) {
    throw ImageError(std::string(pe32_plus ? "PE32+" : "PE32") + " optional header magic " +
                     Hex(magic) + " does not fit machine " + Hex(static_cast<uint16_t>(machine)));
  }
  return pe32_plus;
}

// Everything up to the data directories is fixed; only their number varies.
void CheckOptionalHeaderSize(const CoffHeader& coff, bool pe32_plus) {
  // The fixed part ends where the directories start, at byte 96 for PE32 and 112 for PE32+.
  // Passing this check also puts the directory count, at 92 or 108, inside the declared header.
  const uint32_t fixed_size = pe32_plus ? lo::kDirectoriesPe32Plus : lo::kDirectoriesPe32;
  if (coff.optional_header_size < fixed_size) {
    throw ImageError("optional header of " + Hex(coff.optional_header_size) +
                     " bytes is too small; it needs at least " + Hex(fixed_size));
  }
}

// NumberOfRvaAndSizes: at most the sixteen directories the format defines,
// all of them inside the optional header.
uint32_t ReadDirectoryCount(const ByteReader& file, const CoffHeader& coff, bool pe32_plus) {
  const uint32_t count_field = pe32_plus ? lo::kDirectoryCountPe32Plus : lo::kDirectoryCountPe32;
  const uint32_t first = pe32_plus ? lo::kDirectoriesPe32Plus : lo::kDirectoriesPe32;
  const uint32_t count = file.U32(coff.optional_header_offset + count_field);
  if (count > layout::directory::kMaxCount) {
    throw ImageError("NumberOfRvaAndSizes " + Hex(count) + " exceeds the " +
                     std::to_string(layout::directory::kMaxCount) + " directories there are");
  }
  // The sum is made in 64 bits. With sixteen directories PE32+ needs 112 + 16 * 8 = 240 bytes, so
  // a declared size of 0xf0 just passes and 0xef fails.
  if (first + uint64_t{count} * layout::directory::kEntrySize > coff.optional_header_size) {
    throw ImageError(std::to_string(count) + " data directories run past the optional header of " +
                     Hex(coff.optional_header_size) + " bytes");
  }
  return count;
}

// Expects a count that ReadDirectoryCount has already checked; the position is not tested against
// the optional header again.
DataDirectory ReadDirectory(const ByteReader& file, const CoffHeader& coff, bool pe32_plus,
                            uint32_t count, uint32_t index) {
  // A directory past the count is absent, not malformed. With a count of 5 the import entry (index
  // 1) is read, while the relocation entry (index 5) comes back with RVA and size zero.
  if (index >= count) return {};
  const uint32_t first = pe32_plus ? lo::kDirectoriesPe32Plus : lo::kDirectoriesPe32;
  // For relocations in PE32+ this is 112 + 5 * 8 = 152 bytes into the optional header, with the
  // RVA there and the size at 156.
  const uint64_t at = coff.optional_header_offset + first + index * layout::directory::kEntrySize;
  return {file.U32(at), file.U32(at + 4)};
}

// MapImage allocates SizeOfImage bytes and copies SizeOfHeaders bytes into them without checks of
// its own, so these limits must hold before it runs.
void CheckHeaderSizes(const ByteReader& file, const OptionalHeader& optional) {
  if (optional.size_of_image > kMaxImageSize) {
    throw ImageError("SizeOfImage " + Hex(optional.size_of_image) + " is implausibly large");
  }
  if (optional.size_of_headers > optional.size_of_image) {
    throw ImageError("SizeOfHeaders " + Hex(optional.size_of_headers) + " exceeds SizeOfImage " +
                     Hex(optional.size_of_image));
  }
  if (optional.size_of_headers > file.size()) {
    throw ImageError("SizeOfHeaders " + Hex(optional.size_of_headers) +
                     " runs past the end of the file");
  }
  // An entry point equal to SizeOfImage is already one byte too far. A SizeOfImage of zero fails
  // here too, whatever the entry point.
  if (optional.entry_rva >= optional.size_of_image) {
    throw ImageError("entry point RVA " + Hex(optional.entry_rva) +
                     " lies outside the image (SizeOfImage " + Hex(optional.size_of_image) + ")");
  }
}

std::string SectionName(const ByteReader& file, uint64_t header, const StringTable& strings) {
  const auto raw = file.Bytes(header, layout::section::kNameSize);
  // A name that fills all eight bytes has no terminator; the search then stops at the end of the
  // field and keeps all of them.
  std::string name(raw.begin(), std::find(raw.begin(), raw.end(), uint8_t{0}));
  // Names longer than eight characters are stored as "/<decimal offset>".
  // A stripped image keeps such names but loses the table they point into.
  const bool long_name =
      name.size() > 1 && name[0] == '/' &&
      std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!long_name || strings.empty()) {
    // Only the bytes before the first zero are passed on, otherwise the padding would show up as
    // \x00 escapes. A stripped image's "/4" stays "/4".
    return PrintableName(raw.first(name.size()));
  }
  // After the slash at most seven digits fit in the field, so the offset is 9999999 or less and
  // neither the conversion nor the cast can overflow.
  return strings.NameAt(static_cast<uint32_t>(std::stoul(name.substr(1))));
}

void CheckSectionPlacement(const ByteReader& file, const Section& section, uint32_t size_of_image) {
  // A section without raw data, such as .bss, takes nothing from the file, so its raw offset is
  // not looked at.
  if (section.raw_size > 0 && !file.Contains(section.raw_offset, section.raw_size)) {
    throw ImageError("section " + section.name + " raw data (" + Hex(section.raw_size) +
                     " bytes at " + Hex(section.raw_offset) + ") lies outside the file (" +
                     Hex(file.size()) + " bytes)");
  }
  // Widened so that the sum cannot wrap: 0xfffff000 + 0x2000 would come out as 0x1000 in 32 bits
  // and pass. MapImage and PeImage::SectionBytes index the image with these two fields and rely on
  // this bound. A section may end exactly at SizeOfImage.
  if (uint64_t{section.virtual_address} + section.virtual_size > size_of_image) {
    throw ImageError("section " + section.name + " (" + Hex(section.virtual_size) +
                     " bytes at RVA " + Hex(section.virtual_address) +
                     ") extends beyond SizeOfImage " + Hex(size_of_image));
  }
}

}  // namespace

// Returns the offset of the signature itself, not of the COFF header behind it; ReadCoffHeader
// steps over the signature.
uint64_t ReadPeHeaderOffset(const ByteReader& file) {
  if (file.U16(0) != layout::dos::kMagic) throw ImageError("missing MZ signature");
  const uint64_t offset = file.U32(layout::dos::kPeHeaderOffset);
  if (file.U32(offset) != layout::kPeSignature) {
    throw ImageError("missing PE signature at offset " + Hex(offset));
  }
  return offset;
}

// Positions chain from here: with the signature at 0x80 the COFF header starts at 0x84 and the
// optional header at 0x98. Counts and sizes are stored as found; the functions that use them do
// the checking.
CoffHeader ReadCoffHeader(const ByteReader& file, uint64_t pe_header_offset) {
  namespace lc = layout::coff;
  const uint64_t at = pe_header_offset + layout::kPeSignatureSize;
  CoffHeader coff;
  coff.machine = CheckedMachine(file.U16(at + lc::kMachine));
  coff.section_count = file.U16(at + lc::kSectionCount);
  coff.symbol_table_offset = file.U32(at + lc::kSymbolTableOffset);
  coff.symbol_count = file.U32(at + lc::kSymbolCount);
  coff.optional_header_size = file.U16(at + lc::kOptionalHeaderSize);
  coff.characteristics = file.U16(at + lc::kCharacteristics);
  coff.optional_header_offset = at + lc::kSize;
  return coff;
}

OptionalHeader ReadOptionalHeader(const ByteReader& file, const CoffHeader& coff) {
  const uint64_t at = coff.optional_header_offset;
  OptionalHeader optional;
  optional.pe32_plus = IsPe32Plus(file.U16(at + lo::kMagic), coff.machine);
  // Must follow the magic, which decides the minimum size, and precede the fields below, which lie
  // within that minimum.
  CheckOptionalHeaderSize(coff, optional.pe32_plus);
  optional.entry_rva = file.U32(at + lo::kEntryPoint);
  // PE32 keeps a 4-byte base at 28, which is widened here; PE32+ starts it at 24 and uses 8 bytes.
  optional.image_base = optional.pe32_plus ? file.U64(at + lo::kImageBasePe32Plus)
                                           : file.U32(at + lo::kImageBasePe32);
  optional.section_alignment = file.U32(at + lo::kSectionAlignment);
  optional.file_alignment = file.U32(at + lo::kFileAlignment);
  optional.size_of_image = file.U32(at + lo::kSizeOfImage);
  optional.size_of_headers = file.U32(at + lo::kSizeOfHeaders);
  optional.subsystem = file.U16(at + lo::kSubsystem);
  const uint32_t directories = ReadDirectoryCount(file, coff, optional.pe32_plus);
  optional.imports =
      ReadDirectory(file, coff, optional.pe32_plus, directories, layout::directory::kImport);
  optional.relocations = ReadDirectory(file, coff, optional.pe32_plus, directories,
                                       layout::directory::kBaseRelocation);
  // Comes last because it compares the sizes and the entry point filled in above.
  CheckHeaderSizes(file, optional);
  return optional;
}

std::vector<Section> ReadSectionTable(const ByteReader& file, const CoffHeader& coff,
                                      const OptionalHeader& optional, const StringTable& strings) {
  namespace ls = layout::section;
  // The table follows the optional header at its declared size, not at the end of the known
  // directories. An optional header at 0x98 of 0xf0 bytes puts the first section header at 0x188
  // and the second at 0x1b0.
  const uint64_t table = coff.optional_header_offset + coff.optional_header_size;
  std::vector<Section> sections;
  for (uint64_t i = 0; i < coff.section_count; ++i) {
    const uint64_t at = table + i * ls::kSize;
    Section section;
    // The name is read first so that the placement errors below can give it.
    section.name = SectionName(file, at, strings);
    section.virtual_size = file.U32(at + ls::kVirtualSize);
    section.virtual_address = file.U32(at + ls::kVirtualAddress);
    section.raw_size = file.U32(at + ls::kRawSize);
    section.raw_offset = file.U32(at + ls::kRawOffset);
    section.characteristics = file.U32(at + ls::kCharacteristics);
    // Checked before it is added, so every section in the returned list lies within the image.
    CheckSectionPlacement(file, section, optional.size_of_image);
    sections.push_back(std::move(section));
  }
  return sections;
}

}  // namespace board::image::detail
