// Sweeps: one run per value of a Setup field, and what each module did
// differently from the run with the first value.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/boardsim/scenario/scenario.h"
#include "tools/boardsim/sweep/effect_summary.h"

namespace boardsim {

// What one run did, kept small whatever its length: how each of its effects
// differs from the first value's run, and how each boot ended.
struct SweepOutcome {
  uint8_t value = 0;
  RunSummary effects;
  std::vector<std::string> ended;
  std::string fault;                     // a module's fault, when one stopped the run
  std::vector<std::string> undelivered;  // injected faults that never met their call
  // The modules the board called into, and the SMIs it raised: what the
  // run gave the field's readers to show.
  std::vector<std::string> entered;
  int smis = 0;

  const ImageSummary& Image(const std::string& image) const { return effects.Image(image); }
  bool SameAs(const SweepOutcome& other) const;
};

// Runs the scenario once per value, with the field set to it: the first value
// alone, as the baseline, then the others on up to jobs threads. progress
// learns of every finished run. Outcomes come back in the order of the values.
std::vector<SweepOutcome> RunSweep(const ResolvedScenario& base, const std::string& field,
                                   const std::vector<uint8_t>& values, int jobs,
                                   const std::function<void(size_t done)>& progress);

}  // namespace boardsim
