#include "tools/boardsim/faults/run_findings.h"

#include <algorithm>

#include "tools/boardsim/faults/fault_findings.h"

namespace boardsim {
namespace {

bool EveryBootReset(const board::Board& board) {
  return std::all_of(board.boots().begin(), board.boots().end(),
                     [](const board::BootRecord& boot) { return boot.ended == "reset"; });
}

// A run whose every boot reset is a loop only when the board goes on
// resetting: an injected fault that costs one more reset in the last boot of
// the run, say, settles in the next.
bool KeepsResetting(const ResolvedScenario& scenario, board::Board& board) {
  if (scenario.boots < 2 || !EveryBootReset(board)) return false;
  for (int boot = 0; boot < scenario.boots; ++boot) {
    try {
      board.Boot();
    } catch (const board::ModuleFault&) {
      return false;
    }
    board.TakeTrace();
    if (board.boots().back().ended != "reset") return false;
  }
  return true;
}

}  // namespace

RunFindings RunWithFindings(const ResolvedScenario& scenario, board::Board& board,
                            const std::function<void(const board::trace::Event&)>& on_access,
                            bool undelivered_is_finding,
                            const std::function<void(const board::trace::Event&)>& on_other,
                            const std::function<void()>& after_boot) {
  FindingCollector findings(board);
  auto digest = [&] {
    for (const board::trace::Event& event : board.TakeTrace()) {
      if (event.is_access()) {
        if (on_access) on_access(event);
      } else {
        findings.See(event);
        if (on_other) on_other(event);
      }
    }
    findings.AfterBoot(board);
    if (after_boot) after_boot();
  };
  std::optional<board::ModuleFault> module_fault = RunBoots(scenario, board, digest);
  findings.AfterRun(board, module_fault);
  if (undelivered_is_finding) findings.Undelivered(board);
  RunFindings run;
  for (const board::BootRecord& boot : board.boots()) run.ended.push_back(boot.ended);
  if (!module_fault && KeepsResetting(scenario, board)) findings.ResetLoop(run.ended.size());
  run.findings = findings.findings();
  return run;
}

}  // namespace boardsim
