/*
 * Turns the bytes of a PE file into a PeImage and answers questions about it. Parse runs the
 * reading steps in a fixed order: headers, string table, sections and symbols from the file, then
 * a mapped copy, from which relocations and imports are read. The lookups work on the stored
 * sections, symbols and mapped bytes. Load relocates a copy, so the mapped bytes keep their
 * original base and an image can be loaded many times.
 */
#include "host/image/pe_image.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>

#include "host/files/regular_file.h"
#include "host/image/pe_reading.h"

namespace board::image {

PeImage PeImage::Parse(std::vector<uint8_t> bytes) {
  const detail::ByteReader file(bytes, "file");
  const detail::CoffHeader coff = detail::ReadCoffHeader(file, detail::ReadPeHeaderOffset(file));
  const detail::OptionalHeader optional = detail::ReadOptionalHeader(file, coff);
  // Needed before both sections and symbols, since long names of either kind are looked up here.
  const auto strings = detail::StringTable::Locate(file, coff);

  PeImage image;
  image.machine_ = coff.machine;
  image.characteristics_ = coff.characteristics;
  image.pe32_plus_ = optional.pe32_plus;
  image.subsystem_ = optional.subsystem;
  image.image_base_ = optional.image_base;
  image.size_of_image_ = optional.size_of_image;
  image.size_of_headers_ = optional.size_of_headers;
  image.entry_rva_ = optional.entry_rva;
  image.section_alignment_ = optional.section_alignment;
  image.file_alignment_ = optional.file_alignment;
  // Symbols are read against the sections and the mapping copies them, so the section table has to
  // be complete first.
  image.sections_ = detail::ReadSectionTable(file, coff, optional, strings);
  image.symbols_ = detail::ReadSymbols(file, coff, image.sections_, strings);
  image.mapped_ = detail::MapImage(file, optional, image.sections_);

  const detail::ByteReader mapped(image.mapped_, "image");
  // The size alone decides; a directory entry with an RVA but no size counts as absent.
  image.has_relocation_directory_ = optional.relocations.size != 0;
  image.relocations_ = detail::ReadRelocations(mapped, optional.relocations, optional.pe32_plus);
  image.import_count_ = detail::CountImports(mapped, optional.imports);
  return image;
}

PeImage PeImage::ReadFile(const std::filesystem::path& path) {
  try {
    return Parse(files::ReadRegularFile(path, kMaxImageFileSize));
  } catch (const files::FileError& error) {
    // File errors become ImageError, so a caller handles one type for both. An ImageError from
    // Parse passes through unchanged.
    throw ImageError("cannot read " + path.string() + ": " + error.what());
  }
}

std::optional<uint32_t> PeImage::FindSymbol(std::string_view name) const {
  const auto find = [this](std::string_view wanted) -> std::optional<uint32_t> {
    const auto it = std::find_if(symbols_.begin(), symbols_.end(),
                                 [wanted](const Symbol& symbol) { return symbol.name == wanted; });
    // Among symbols of the same name the first in the table wins.
    if (it == symbols_.end()) return std::nullopt;
    return it->rva;
  };
  if (const auto rva = find(name)) return rva;
  // The IA-32 compiler prefixes every C-level name with an underscore.
  if (machine_ == Machine::kIa32) return find("_" + std::string(name));
  return std::nullopt;
}

std::span<const uint8_t> PeImage::SectionBytes(std::string_view name) const {
  for (const Section& section : sections_) {
    if (section.name != name) continue;
    // The length is the virtual size, so a tail without raw data reads as zeros. The span points
    // into this image, which must outlive it, and shows the bytes before relocation.
    return std::span<const uint8_t>(mapped_).subspan(section.virtual_address, section.virtual_size);
  }
  return {};
}

std::optional<std::string> PeImage::SymbolAt(uint32_t rva) const {
  const auto section = std::find_if(sections_.begin(), sections_.end(), [rva](const Section& s) {
    return rva >= s.virtual_address && rva - s.virtual_address < s.virtual_size;
  });
  if (section == sections_.end()) return std::nullopt;
  const Symbol* nearest = nullptr;
  for (const Symbol& symbol : symbols_) {
    // The lower bound keeps a symbol of an earlier section from naming code in this one.
    bool in_section = symbol.rva >= section->virtual_address && symbol.rva <= rva;
    // Section and file markers name no code.
    if (!in_section || symbol.name.starts_with('.')) continue;
    // Being strict, this keeps the first of several symbols at the same RVA.
    if (nearest == nullptr || symbol.rva > nearest->rva) nearest = &symbol;
  }
  if (nearest == nullptr) return std::nullopt;
  std::string_view name = nearest->name;
  if (machine_ == Machine::kIa32 && name.starts_with('_')) name.remove_prefix(1);
  if (nearest->rva == rva) return std::string(name);
  // A symbol at 0x1000 and an RVA of 0x101c give "Name+0x1c".
  return fmt::format("{}+{:#x}", name, rva - nearest->rva);
}

std::vector<uint8_t> PeImage::Load(uint64_t load_address) const {
  std::vector<uint8_t> image = mapped_;
  // Unsigned wraparound makes this right for loads below the image base too.
  const uint64_t delta = load_address - image_base_;
  // From base 0x400000 to 0x300000 the low half of delta is 0xfff00000, and a stored 0x401000
  // becomes 0x301000.
  for (const Relocation& relocation : relocations_) {
    detail::ApplyRelocation(image, relocation, delta);
  }
  return image;
}

}  // namespace board::image
