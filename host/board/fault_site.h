// Where a module's code faulted, as a report shows it to a firmware engineer:
// the place in the image, the instruction, the registers, and a warning when
// the image came without the twin that names its functions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/cpu/fault_snapshot.h"

namespace board {

struct FaultSite {
  std::string at;           // "Image+0xOFFSET Function"
  std::string instruction;  // "mov byte ptr [rax], cl"; empty where none could be read
  std::vector<cpu::RegisterValue> registers;
  // The image the fault lies in, when it has no unstripped twin.
  std::optional<std::string> image_without_twin;
};

// The lines that follow a fault's one-line description: the same on standard
// error and in the report.
std::vector<std::string> DescribeFaultSite(const FaultSite& site);
std::string MissingTwinWarning(const std::string& image);

}  // namespace board
