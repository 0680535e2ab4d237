// What a firmware image must be to ship, beyond being a well-formed PE file.
#include <string>
#include <string_view>
#include <vector>

#include "host/image/hex_text.h"
#include "host/image/pe_image.h"

namespace board::image {
namespace {

using Violations = std::vector<std::string>;

struct Target {
  Machine machine;
  bool pe32_plus;
};

constexpr Target kIa32Target{Machine::kIa32, false};
constexpr Target kX64Target{Machine::kX64, true};

std::string Describe(Machine machine, bool pe32_plus) {
  return std::string(pe32_plus ? "PE32+" : "PE32") + " for " +
         (machine == Machine::kIa32 ? "IA-32" : "x64") + " (machine " +
         detail::Hex(static_cast<uint16_t>(machine)) + ")";
}

// The phase a module runs in decides its processor mode: PEI runs before
// memory is up, in 32-bit mode; DXE and SMM drivers run in long mode.
void CheckTarget(const PeImage& image, std::string_view module_name, Violations& violations) {
  const bool pei = module_name.ends_with("Pei");
  if (!pei && !module_name.ends_with("Dxe") && !module_name.ends_with("Smm")) return;
  const Target target = pei ? kIa32Target : kX64Target;
  if (image.machine() == target.machine && image.pe32_plus() == target.pe32_plus) return;
  violations.push_back(std::string(pei ? "PEI" : "DXE/SMM") + " module must be " +
                       Describe(target.machine, target.pe32_plus) + ", but is " +
                       Describe(image.machine(), image.pe32_plus()));
}

void CheckSubsystem(const PeImage& image, Violations& violations) {
  constexpr uint16_t kBootServiceDriver = 11;
  if (image.subsystem() == kBootServiceDriver) return;
  violations.push_back("subsystem is " + std::to_string(image.subsystem()) +
                       ", but firmware drivers need 11 (boot-service driver)");
}

// Firmware is loaded wherever the allocator finds room, never at its link
// address, so it must carry what it takes to move it.
void CheckRelocatable(const PeImage& image, Violations& violations) {
  if (image.relocations_stripped()) {
    violations.push_back("relocations stripped flag (0x0001) is set; the image cannot be moved");
  }
  // x64 code addresses most data RIP-relative and may need no fixups; 32-bit
  // code addresses everything absolutely.
  if (image.machine() == Machine::kIa32 && image.relocations().empty()) {
    violations.push_back("IA-32 image has no base relocations; it cannot be moved");
  }
}

// Nothing resolves imports in firmware: a driver reaches other code only
// through the tables it is handed.
void CheckSelfContained(const PeImage& image, Violations& violations) {
  if (image.import_count() == 0) return;
  violations.push_back("imports from " + std::to_string(image.import_count()) +
                       " DLL(s); firmware images must be self-contained");
}

// PEI modules run in place from flash: memory holds the file byte for byte,
// so the layouts must match and nothing in it can be written.
void CheckExecuteInPlace(const PeImage& image, Violations& violations) {
  if (image.pe32_plus()) return;
  for (const Section& section : image.sections()) {
    if (section.writable() && (section.virtual_size != 0 || section.raw_size != 0)) {
      violations.push_back("writable section " + section.name +
                           " in an image that executes in place from read-only flash");
    }
    if (section.raw_offset != section.virtual_address) {
      violations.push_back("section " + section.name + " lies at file offset " +
                           detail::Hex(section.raw_offset) + " but RVA " +
                           detail::Hex(section.virtual_address) +
                           "; executing in place needs them equal");
    }
  }
}

// The firmware jumps to the entry point: it must be code of the image.
void CheckEntryPoint(const PeImage& image, Violations& violations) {
  for (const Section& section : image.sections()) {
    if (section.Holds(image.entry_rva()) && section.executable()) return;
  }
  violations.push_back("entry point RVA " + detail::Hex(image.entry_rva()) +
                       " lies in no executable section");
}

}  // namespace

std::vector<std::string> FirmwareRuleViolations(const PeImage& image,
                                                std::string_view module_name) {
  Violations violations;
  CheckTarget(image, module_name, violations);
  CheckSubsystem(image, violations);
  CheckRelocatable(image, violations);
  CheckSelfContained(image, violations);
  CheckExecuteInPlace(image, violations);
  CheckEntryPoint(image, violations);
  return violations;
}

}  // namespace board::image
