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

// What one run did: each image's hardware accesses, written short, and how
// each boot ended.
struct SweepOutcome {
  uint8_t value = 0;
  std::map<std::string, std::vector<std::string>> accesses;
  std::vector<std::string> ended;
  std::string fault;  // a module's fault, when one stopped the run

  bool SameAs(const SweepOutcome& other) const {
    return accesses == other.accesses && ended == other.ended && fault == other.fault;
  }
};

// Runs the scenario once per value, with the field set to it, on up to jobs
// threads; progress learns of every finished run. Outcomes come back in the
// order of the values.
std::vector<SweepOutcome> RunSweep(const ResolvedScenario& base, const std::string& field,
                                   const std::vector<uint8_t>& values, int jobs,
                                   const std::function<void(size_t done)>& progress);

// One access as a sweep's table shows it: "0x2f<-0x3c", "0x2f->0x00",
// "[0xe00c3066]<-0x34", "pci 0x20118<-0x10100".
std::string ShortAccess(const board::trace::Event& event);

}  // namespace boardsim
