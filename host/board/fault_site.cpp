/*
 * Turns a fault site into report lines: the instruction if its place is known, the registers, then
 * a warning if the image has no twin.
 */
#include "host/board/fault_site.h"

#include <fmt/format.h>

namespace board {
namespace {

// Four registers a line keep the lines within a terminal's width.
constexpr size_t kRegistersPerLine = 4;

}  // namespace

std::vector<std::string> DescribeFaultSite(const FaultSite& site) {
  std::vector<std::string> lines;
  if (!site.at.empty()) {
    lines.push_back(fmt::format("instruction at {}: {}", site.at,
                                site.instruction.empty() ? "(unreadable)" : site.instruction));
  }
  // Ten registers give rows of 4, 4 and 2; rows after the first start with ten blanks, the width
  // of "registers:", to keep the columns aligned.
  for (size_t i = 0; i < site.registers.size(); i += kRegistersPerLine) {
    std::string line = i == 0 ? "registers:" : "          ";
    for (size_t j = i; j < std::min(i + kRegistersPerLine, site.registers.size()); ++j) {
      // The width of 18 includes the "0x", leaving 16 digits for a 64-bit value.
      line += fmt::format(" {:>6}={:#018x}", site.registers[j].name, site.registers[j].value);
    }
    lines.push_back(line);
  }
  if (site.image_without_twin) lines.push_back(MissingTwinWarning(*site.image_without_twin));
  return lines;
}

std::string MissingTwinWarning(const std::string& image) {
  return fmt::format(
      "warning: {0} has no unstripped twin (unstripped/{0}.efi beside the image), so its "
      "functions have no names",
      image);
}

}  // namespace board
