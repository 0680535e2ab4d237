// Fault sweeps: the scenario once clean, then once per service call an image
// made in the clean run and per status, each call failed in turn, and what
// each run did differently and found.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/core/injected_faults.h"
#include "tools/boardsim/scenario/scenario.h"
#include "tools/boardsim/sweep/effect_summary.h"
#include "tools/boardsim/sweep/sweep.h"

namespace boardsim {

struct FaultOutcome {
  std::optional<board::core::InjectedFault> fault;  // none for the clean run
  RunSummary effects;                               // against the clean run's
  std::vector<std::string> ended;
  std::vector<std::string> findings;

  const ImageSummary& Image(const std::string& image) const { return effects.Image(image); }
  // The same ends, findings and effects.
  bool SameAs(const FaultOutcome& other) const;
};

// Every fault the clean run's calls offer: each call of each service by each
// module, with each status (a service that answers with a pointer once, with
// null), in dispatch order of the modules.
std::vector<board::core::InjectedFault> FaultsToInject(
    const board::core::InjectedFaults::CallCounts& calls, const std::vector<uint64_t>& statuses);

struct FaultSweep {
  FaultOutcome clean;
  std::vector<FaultOutcome> injected;  // in the order of FaultsToInject
  size_t boots = 0;
};

// The clean run first, then the faulted runs on up to jobs threads; progress
// learns of every finished run once their number is known.
FaultSweep RunFaultSweep(const ResolvedScenario& base, const std::vector<uint64_t>& statuses,
                         int jobs, const std::function<void(size_t done, size_t total)>& progress);

}  // namespace boardsim
