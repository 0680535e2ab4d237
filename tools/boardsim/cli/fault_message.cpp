#include "tools/boardsim/cli/fault_message.h"

#include <fmt/format.h>

#include "tools/boardsim/cli/command_exit.h"

namespace boardsim {

// One line, as every error, with the instruction; the registers are the
// report's and the trace's. A missing twin is a warning of its own.
void PrintFault(const board::ModuleFault& fault) {
  const board::FaultSite& site = fault.site();
  std::string line = fault.what();
  if (!site.at.empty() && !site.instruction.empty()) {
    line += fmt::format("; instruction at {}: {}", site.at, site.instruction);
  }
  PrintError(line);
  if (site.image_without_twin) PrintError(board::MissingTwinWarning(*site.image_without_twin));
}

}  // namespace boardsim
