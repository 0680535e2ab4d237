// Sweeps: one run per value of a Setup field, and what each module did
// differently from the run with the first value.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "scenario.h"

namespace boardsim {

// One image's accesses in a run, against the first value's run.
struct ImageSummary {
  size_t count = 0;
  uint64_t fingerprint = 0;  // tells runs of the same length apart
  std::string difference = "=";

  bool SameAccesses(const ImageSummary& other) const {
    return count == other.count && fingerprint == other.fingerprint;
  }
};

// What one run did, kept small whatever its length: per image the count and
// how it differs from the first value's run, and how each boot ended.
struct SweepOutcome {
  uint8_t value = 0;
  std::map<std::string, ImageSummary> images;  // images with accesses here or in the first run
  std::vector<std::string> ended;
  std::string fault;                     // a module's fault, when one stopped the run
  std::vector<std::string> undelivered;  // injected faults that never met their call

  // No accesses and no difference for an image not listed.
  const ImageSummary& Image(const std::string& image) const;
  bool SameAs(const SweepOutcome& other) const;
};

// Runs the scenario once per value, with the field set to it: the first value
// alone, as the baseline, then the others on up to jobs threads. progress
// learns of every finished run. Outcomes come back in the order of the values.
std::vector<SweepOutcome> RunSweep(const ResolvedScenario& base, const std::string& field,
                                   const std::vector<uint8_t>& values, int jobs,
                                   const std::function<void(size_t done)>& progress);

}  // namespace boardsim
