/*
 * Finds a module's files on disk and converts between addresses in emulated memory and the symbols
 * of the twin, by adding or subtracting the image's base.
 */
#include "host/board/loaded_image.h"

#include <fmt/format.h>

#include <stdexcept>

namespace board {

std::optional<ImageFiles> ImageFiles::Find(const std::filesystem::path& dir,
                                           std::string_view name) {
  auto shipped = dir / fmt::format("{}.efi", name);
  if (!std::filesystem::exists(shipped)) return std::nullopt;
  ImageFiles files{std::string(name), shipped, std::nullopt};
  auto twin = dir / "unstripped" / fmt::format("{}.efi", name);
  // A missing twin is no failure; only a missing shipped image is.
  if (std::filesystem::exists(twin)) files.symbols = twin;
  return files;
}

uint64_t LoadedImage::SymbolAddress(std::string_view symbol) const {
  if (!symbols) throw std::runtime_error(fmt::format("{} was loaded without symbols", name));
  auto rva = symbols->FindSymbol(symbol);
  if (!rva) throw std::runtime_error(fmt::format("{} has no symbol {}", name, symbol));
  return base + *rva;
}

std::optional<std::string> LoadedImage::SymbolAt(uint64_t address) const {
  // Contains must hold before the subtraction, which would wrap for an address below base. With
  // base 0x400000, address 0x400120 is looked up as 0x120.
  if (!symbols || !Contains(address)) return std::nullopt;
  return symbols->SymbolAt(static_cast<uint32_t>(address - base));
}

}  // namespace board
