// An image placed in emulated memory: where it lies, its entry point and the
// symbols of its unstripped twin.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/image/pe_image.h"

namespace board {

// A module's two files: the shipped image and, when present, its twin with
// COFF symbols.
struct ImageFiles {
  std::string name;
  std::filesystem::path shipped;
  std::optional<std::filesystem::path> symbols;

  // <dir>/<name>.efi and <dir>/unstripped/<name>.efi
  static std::optional<ImageFiles> Find(const std::filesystem::path& dir, std::string_view name);
};

struct LoadedImage {
  std::string name;
  uint64_t base = 0;
  uint64_t size = 0;
  uint64_t entry = 0;
  uint64_t handle = 0;
  std::shared_ptr<const image::PeImage> symbols;
  std::optional<std::filesystem::path> twin_file;  // where the symbols came from
  // Its code and read-only data as placed: [begin, end) each.
  std::vector<std::pair<uint64_t, uint64_t>> read_only;

  bool Contains(uint64_t address) const { return address >= base && address - base < size; }
  bool InReadOnlyPart(uint64_t address) const {
    for (auto [begin, end] : read_only) {
      if (address >= begin && address < end) return true;
    }
    return false;
  }
  // Address of a symbol of the unstripped twin; throws when it is unknown.
  uint64_t SymbolAddress(std::string_view symbol) const;
  // The symbol of the twin that an address inside the image falls under.
  std::optional<std::string> SymbolAt(uint64_t address) const;
};

}  // namespace board
