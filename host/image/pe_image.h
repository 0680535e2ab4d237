// Reading PE32 and PE32+ firmware images: headers, sections, base relocations
// and the COFF symbols of an unstripped image. Loading places a fresh copy of
// the image at a chosen address with its relocations applied.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace board::image {

// A file that is not a loadable firmware image; the message says why.
class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ReadFile takes no larger file: images are a few pages and their symbol
// twins a little more, so anything this large is not one.
inline constexpr uint64_t kMaxImageFileSize = 64u << 20;

enum class Machine : uint16_t { kIa32 = 0x014C, kX64 = 0x8664 };

struct Section {
  std::string name;
  uint32_t virtual_address = 0;
  uint32_t virtual_size = 0;
  uint32_t raw_offset = 0;
  uint32_t raw_size = 0;
  uint32_t characteristics = 0;

  bool writable() const { return (characteristics & 0x80000000u) != 0; }
  bool executable() const { return (characteristics & 0x20000000u) != 0; }
  bool Holds(uint32_t rva) const {
    return rva >= virtual_address && rva - virtual_address < virtual_size;
  }
};

struct Relocation {
  uint32_t rva = 0;
  uint16_t type = 0;  // 3 = 32-bit absolute, 10 = 64-bit absolute
};

struct Symbol {
  std::string name;
  uint32_t rva = 0;
};

class PeImage {
 public:
  // Throws ImageError for anything that is not a well-formed PE32/PE32+ image;
  // ReadFile also for a path that is not a regular file of at most
  // kMaxImageFileSize bytes.
  static PeImage Parse(std::vector<uint8_t> bytes);
  static PeImage ReadFile(const std::filesystem::path& path);

  Machine machine() const { return machine_; }
  bool pe32_plus() const { return pe32_plus_; }
  uint16_t subsystem() const { return subsystem_; }
  uint16_t characteristics() const { return characteristics_; }
  bool relocations_stripped() const { return (characteristics_ & 0x0001) != 0; }
  uint64_t image_base() const { return image_base_; }
  uint32_t size_of_image() const { return size_of_image_; }
  uint32_t size_of_headers() const { return size_of_headers_; }
  uint32_t entry_rva() const { return entry_rva_; }
  uint32_t section_alignment() const { return section_alignment_; }
  uint32_t file_alignment() const { return file_alignment_; }
  const std::vector<Section>& sections() const { return sections_; }
  bool has_relocation_directory() const { return has_relocation_directory_; }
  const std::vector<Relocation>& relocations() const { return relocations_; }
  // Import descriptors that name a real import; an all-zero first descriptor
  // (the terminator the linker may leave behind) counts as none.
  size_t import_count() const { return import_count_; }
  const std::vector<Symbol>& symbols() const { return symbols_; }

  // RVA of a symbol defined in a section; IA-32 names are tried with and
  // without their leading underscore.
  std::optional<uint32_t> FindSymbol(std::string_view name) const;
  // The symbol at or nearest below an RVA within the same section, as
  // "Name" or "Name+0x1c" (IA-32 names without their underscore).
  std::optional<std::string> SymbolAt(uint32_t rva) const;

  // The bytes of the first section of that name as they lie in memory
  // (empty when there is none): the DWARF sections of a twin, say.
  std::span<const uint8_t> SectionBytes(std::string_view name) const;

  // The image as it lies in memory at load_address: size_of_image bytes,
  // headers and sections in place, the rest zero, relocations applied.
  std::vector<uint8_t> Load(uint64_t load_address) const;

 private:
  // The image at its own image base, before relocation: what Load copies.
  std::vector<uint8_t> mapped_;
  Machine machine_ = Machine::kX64;
  bool pe32_plus_ = false;
  uint16_t subsystem_ = 0;
  uint16_t characteristics_ = 0;
  uint64_t image_base_ = 0;
  uint32_t size_of_image_ = 0;
  uint32_t size_of_headers_ = 0;
  uint32_t entry_rva_ = 0;
  uint32_t section_alignment_ = 0;
  uint32_t file_alignment_ = 0;
  std::vector<Section> sections_;
  bool has_relocation_directory_ = false;
  std::vector<Relocation> relocations_;
  size_t import_count_ = 0;
  std::vector<Symbol> symbols_;
};

// The rules every shipped image must meet, by phase (the name's suffix): an
// empty list means the image is fit to ship.
std::vector<std::string> FirmwareRuleViolations(const PeImage& image, std::string_view module_name);

// Why an unstripped twin is not the same build as the shipped image (its
// sections, entry point or size differ), or nothing when it is: symbols of
// another build would name the wrong code.
std::optional<std::string> TwinMismatch(const PeImage& shipped, const PeImage& twin);

}  // namespace board::image
