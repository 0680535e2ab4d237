// One run of a scenario on a board with the fault sweep's oracles: how its
// boots ended and what it found. Shared by the fault sweep and the fuzz
// targets, so that both judge a run alike.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/board/board.h"
#include "tools/boardsim/scenario/scenario.h"

namespace boardsim {

struct RunFindings {
  std::vector<std::string> ended;
  std::vector<std::string> findings;
};

// Runs the scenario's boots on a board prepared for it; every event of the
// run that is a hardware access goes to on_access, as it is digested boot by
// boot. An injected fault that met no call counts as a finding only when
// undelivered_is_finding says so: a sweep injects only faults it saw called,
// a fuzzer injects any. Every other event goes to on_other, and after_boot
// learns of each boot once its events are digested.
RunFindings RunWithFindings(const ResolvedScenario& scenario, board::Board& board,
                            const std::function<void(const board::trace::Event&)>& on_access,
                            bool undelivered_is_finding,
                            const std::function<void(const board::trace::Event&)>& on_other = {},
                            const std::function<void()>& after_boot = {});

}  // namespace boardsim
