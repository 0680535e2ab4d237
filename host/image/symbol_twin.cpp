// The unstripped twin of an image: the same link with its COFF symbols and
// DWARF kept. Only the headers that locate them and the DWARF sections past
// the loaded image may differ; every other section must be the shipped one,
// byte for byte, or its symbols and line tables name other code.
#include <algorithm>
#include <optional>
#include <string>

#include "host/image/hex_text.h"
#include "host/image/pe_image.h"

namespace board::image {
namespace {

bool IsDwarf(const Section& section) {
  return section.name.starts_with(".debug_");
}

// The twin's DWARF sections follow everything that loads, so the image
// without them ends where the first of them begins.
uint32_t LoadedEnd(const PeImage& twin, size_t loaded_sections) {
  if (loaded_sections == twin.sections().size()) return twin.size_of_image();
  return twin.sections()[loaded_sections].virtual_address;
}

std::optional<std::string> HeaderMismatch(const PeImage& shipped, const PeImage& twin) {
  if (shipped.machine() != twin.machine()) return "it is built for another machine";
  const size_t loaded = shipped.sections().size();
  if (twin.sections().size() < loaded ||
      !std::all_of(twin.sections().begin() + static_cast<std::ptrdiff_t>(loaded),
                   twin.sections().end(), IsDwarf)) {
    return "it has " + std::to_string(twin.sections().size()) + " sections, not " +
           std::to_string(loaded) + " and DWARF";
  }
  if (LoadedEnd(twin, loaded) != shipped.size_of_image()) {
    return "its loaded sections end at " + detail::Hex(LoadedEnd(twin, loaded)) + ", not " +
           detail::Hex(shipped.size_of_image());
  }
  if (shipped.entry_rva() != twin.entry_rva()) {
    return "its entry point is at RVA " + detail::Hex(twin.entry_rva()) + ", not " +
           detail::Hex(shipped.entry_rva());
  }
  return std::nullopt;
}

bool SamePlace(const Section& a, const Section& b) {
  return a.name == b.name && a.virtual_address == b.virtual_address &&
         a.virtual_size == b.virtual_size && a.characteristics == b.characteristics;
}

}  // namespace

std::optional<std::string> TwinMismatch(const PeImage& shipped, const PeImage& twin) {
  if (auto mismatch = HeaderMismatch(shipped, twin)) return mismatch;
  // Both at the shipped image's base, so that relocated bytes compare equal.
  const std::vector<uint8_t> shipped_bytes = shipped.Load(shipped.image_base());
  const std::vector<uint8_t> twin_bytes = twin.Load(shipped.image_base());
  for (size_t i = 0; i < shipped.sections().size(); ++i) {
    const Section& ours = shipped.sections()[i];
    const Section& theirs = twin.sections()[i];
    if (!SamePlace(ours, theirs)) return "its section " + theirs.name + " lies elsewhere";
    const auto begin = ours.virtual_address;
    const auto end = begin + ours.virtual_size;
    if (!std::equal(shipped_bytes.begin() + begin, shipped_bytes.begin() + end,
                    twin_bytes.begin() + begin)) {
      return "its section " + ours.name + " holds other bytes";
    }
  }
  return std::nullopt;
}

}  // namespace board::image
