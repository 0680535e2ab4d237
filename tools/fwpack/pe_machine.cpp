#include "tools/fwpack/pe_machine.h"

#include <fmt/format.h>

#include "tools/fwpack/byte_buffer.h"
#include "tools/fwpack/pi_formats.h"
#include "tools/fwpack/sections.h"

namespace fwpack {
namespace {

constexpr uint8_t kTypeTe = 0x12;
constexpr uint32_t kDosSignature = 0x5A4D;  // "MZ"
constexpr uint32_t kTeSignature = 0x5A56;   // "VZ"
constexpr uint32_t kPeSignature = 0x00004550;
constexpr size_t kPeHeaderOffset = 0x3C;
constexpr size_t kTeMachine = 2;

std::optional<uint16_t> MachineOfPe(std::span<const uint8_t> image) {
  if (image.size() < kPeHeaderOffset + 4 || ReadLe(image, 0, 2) != kDosSignature) {
    return std::nullopt;
  }
  const size_t pe = ReadLe(image, kPeHeaderOffset, 4);
  if (pe > image.size() || image.size() - pe < 6 || ReadLe(image, pe, 4) != kPeSignature) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(ReadLe(image, pe + 4, 2));
}

std::optional<uint16_t> MachineOfTe(std::span<const uint8_t> image) {
  if (image.size() < kTeMachine + 2 || ReadLe(image, 0, 2) != kTeSignature) return std::nullopt;
  return static_cast<uint16_t>(ReadLe(image, kTeMachine, 2));
}

}  // namespace

std::optional<uint16_t> MachineOfFileData(std::span<const uint8_t> file_data) {
  for (const SectionView& s : ReadSections(file_data)) {
    if (s.type == pi::section::kTypePe32) return MachineOfPe(s.body);
    if (s.type == kTypeTe) return MachineOfTe(s.body);
  }
  return std::nullopt;
}

std::string MachineName(uint16_t machine) {
  switch (machine) {
    case 0x014C:
      return "IA-32 (0x014c)";
    case 0x8664:
      return "x64 (0x8664)";
    case 0xAA64:
      return "AArch64 (0xaa64)";
    case 0x0EBC:
      return "EBC (0x0ebc)";
    default:
      return fmt::format("machine {:#06x}", machine);
  }
}

}  // namespace fwpack
