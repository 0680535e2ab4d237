#include "fuzz/fault_choices.h"

#include "host/core/injected_faults.h"
#include "tools/boardsim/scenario/scenario.h"

namespace boardsim::fuzz {

std::vector<FaultChoice> CalledServices(const std::string& image_dir) {
  ResolvedScenario clean = Resolve(Scenario{}, [](ScenarioPart, size_t) { return "default"; });
  clean.options.image_dir = image_dir;
  clean.options.count_service_calls = true;
  clean.options.keep_history = false;
  clean.options.code_sites = false;
  board::Board board(clean.options);
  PrepareBoard(clean, board);
  RunBoots(clean, board);
  std::vector<FaultChoice> choices;
  for (const auto& [call, count] : board.injected_faults().call_counts()) {
    board::core::ServiceAnswer answer = board::core::AnswerOf(call.second);
    // A call that answers nothing has no result to spoil, so it is not offered.
    if (answer == board::core::ServiceAnswer::kNothing) continue;
    choices.push_back(
        {call.first, call.second, count, answer == board::core::ServiceAnswer::kPointer});
  }
  return choices;
}

const std::vector<std::string>& FaultStatuses() {
  // Inputs store a position in this list, so reordering it changes what saved inputs mean.
  static const std::vector<std::string> statuses = {
      "EFI_NOT_FOUND",         "EFI_OUT_OF_RESOURCES", "EFI_DEVICE_ERROR",  "EFI_BUFFER_TOO_SMALL",
      "EFI_INVALID_PARAMETER", "EFI_UNSUPPORTED",      "EFI_ACCESS_DENIED", "EFI_NOT_READY",
  };
  return statuses;
}

}  // namespace boardsim::fuzz
