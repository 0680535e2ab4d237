#include "tools/boardsim/scenario/fault_delivery.h"

#include <fmt/format.h>

#include "host/board/injected_fault_text.h"

namespace boardsim {

std::vector<std::string> UndeliveredFaults(const board::Board& board) {
  const board::core::InjectedFaults& injected = board.injected_faults();
  std::vector<std::string> lines;
  for (size_t i = 0; i < injected.faults().size(); ++i) {
    if (injected.delivered(i)) continue;
    const board::core::InjectedFault& fault = injected.faults()[i];
    int calls = injected.calls(fault.image, fault.service);
    lines.push_back(fmt::format("--fail {} was not delivered: {} made {} call{} of {} in the run",
                                board::InjectedFaultText(fault), fault.image, calls,
                                calls == 1 ? "" : "s", fault.service));
  }
  return lines;
}

}  // namespace boardsim
